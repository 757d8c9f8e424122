/*
 * Shows an X.509 certificate as rows of caption and value in a panel that blocks its parent
 * window. beginSheet decodes the DER bytes, turns everything to be shown into strings, frees the
 * certificate and then creates the panel from those strings alone. It returns true once the panel
 * is shown, without waiting for the user, and false if the bytes cannot be decoded. The panel
 * deletes itself when closed, so no caller has to keep or free it.
 */
#include "CertificatePanel.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "iOSCertificationUtils.h"
#include "language/HVRLocalized.h"

namespace UlvexTools {

namespace {

// A name as one line, RFC 2253 order, UTF-8.
QString NameText(const X509_NAME* name) {
    BIO* bio = BIO_new(BIO_s_mem());
    // This order starts with the last part of the name, so C=CN,O=Bank,CN=Holder prints as
    // CN=Holder,O=Bank,C=CN. Without the ESC_MSB flag, Chinese text stays UTF-8 instead of
    // becoming backslash escapes.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own buffer, so the text must be copied before BIO_free.
    QString text = QString::fromUtf8(data, static_cast<int>(n));
    BIO_free(bio);
    return text;
}

// Two upper-case digits per byte: 0A and FF with a space give "0A FF", and a separator of 0 gives
// "0AFF".
QString Hex(const unsigned char* bytes, size_t n, char separator) {
    QString out;
    for (size_t i = 0; i < n; ++i) {
        if (i && separator) out += separator;
        out += QString("%1").arg(bytes[i], 2, 16, QChar('0')).toUpper();
    }
    return out;
}

}  // namespace

bool CertificatePanel::beginSheet(QWidget* window, const std::vector<unsigned char>& der, const std::string& lang) {
    const unsigned char* in = der.data();
    X509* cert = der.empty() ? nullptr : d2i_X509(nullptr, &in, static_cast<long>(der.size()));
    if (!cert) return false;
    auto text = [&](const char* key) { return QString::fromStdString(HVRLocalized::localizedStringForKey(std::string(key), lang)); };
    CertProperties properties;
    iOSCertificationUtils::parseX509Cert(cert, properties);
    // Points into the certificate, as the two names below do, so the rows must be built before
    // X509_free.
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    unsigned char sha256[EVP_MAX_MD_SIZE];
    unsigned int sha256Length = 0;
    // Sets the length to 32, which Hex turns into 95 characters: 64 digits and 31 spaces.
    X509_digest(cert, EVP_sha256(), sha256, &sha256Length);
    const std::vector<std::pair<QString, QString>> rows = {
        {text("STR_ID_CLIST_OWNER"), NameText(X509_get_subject_name(cert))},
        {text("STR_ID_CLIST_ISSUE"), NameText(X509_get_issuer_name(cert))},
        {text("STR_ID_CLIST_STARTTIME"), QString::fromStdString(properties[kCertAttrNotBefore])},
        {text("STR_ID_CLIST_ENDTIME"), QString::fromStdString(properties[kCertAttrNotAfter])},
        {"Serial", Hex(ASN1_STRING_get0_data(serial), static_cast<size_t>(ASN1_STRING_length(serial)), ' ')},
        {"SHA-256", Hex(sha256, sha256Length, ' ')},
    };
    X509_free(cert);
    auto* panel = new CertificatePanel(window, rows, text("Certificate_Windows_View_Cert"));
    panel->show();
    return true;
}

CertificatePanel::CertificatePanel(QWidget* window, const std::vector<std::pair<QString, QString>>& rows,
                                   const QString& title)
    : Window(window) {
    setObjectName("CertificatePanel");
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    int i = 0;
    for (const auto& [caption, value] : rows) {
        auto* v = new QLabel(value, this);
        // The names run from value0 to value5 in row order, so they shift if a row is inserted.
        v->setObjectName(QString("value%1").arg(i++));
        // Long names and the digest break at their spaces instead of widening the panel.
        v->setWordWrap(true);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(caption, v);
    }
    layout->addLayout(form);
    auto* done = new QPushButton("OK", this);
    done->setObjectName("_done");
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, [this] { close(); });
    layout->addWidget(done, 0, Qt::AlignRight);
    resize(520, sizeHint().height());
}

}  // namespace UlvexTools
