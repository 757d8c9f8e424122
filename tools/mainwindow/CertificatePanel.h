// This platform's certificate panel for RSA certificates: a window of the app, shown as a sheet
// on the main window, with the certificate's subject, issuer, validity, serial number and
// fingerprint. It deletes itself when it closes.
#pragma once
#include <vector>

#include "platform/ui/Window.h"

namespace UlvexTools {

class CertificatePanel : public ulvex::ui::Window {
    Q_OBJECT
public:
    // Shows the DER certificate as a sheet on window; false (and nothing shown) when the bytes
    // are not a certificate.
    static bool beginSheet(QWidget* window, const std::vector<unsigned char>& der, const std::string& lang);

private:
    CertificatePanel(QWidget* window, const std::vector<std::pair<QString, QString>>& rows, const QString& title);
};

}  // namespace UlvexTools
