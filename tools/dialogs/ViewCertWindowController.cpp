/*
 * Shows certificate fields that the caller has already turned into text; nothing is parsed or
 * checked here, and an empty string leaves its value blank. initParam only stores the strings.
 * refreshUILanguage writes both captions and values into the labels, first at load and again
 * whenever it is called, so new values need that call once the window is loaded.
 */
#include "ViewCertWindowController.h"

#include <QVBoxLayout>

#include "DialogLayout.h"

namespace UlvexTools {

ViewCertWindowController::ViewCertWindowController(QWidget* parent)
    : WindowController("ViewCertWindowController", parent) {
    _title_Issure = namedLabel(this, "_title_Issure");
    _title_Ower = namedLabel(this, "_title_Ower");
    _title_CertID = namedLabel(this, "_title_CertID");
    _title_StartTime = namedLabel(this, "_title_StartTime");
    _title_EndTime = namedLabel(this, "_title_EndTime");
    _Value_IssureTime = namedLabel(this, "_Value_IssureTime", true);
    _Value_Ower = namedLabel(this, "_Value_Ower", true);
    _Value_CertID = namedLabel(this, "_Value_CertID", true);
    _Value_StartTime = namedLabel(this, "_Value_StartTime", true);
    _Value_EndTime = namedLabel(this, "_Value_EndTime", true);
    _done = namedButton(this, "_done");
    _done->setDefault(true);
    connect(_done, &QPushButton::clicked, this, [this] { done(); });
    auto* layout = new QVBoxLayout(this);
    // The pairs fix the row order: issuer, owner, distinguished name, start, end.
    layout->addLayout(captionGrid({{_title_Issure, _Value_IssureTime},
                                   {_title_Ower, _Value_Ower},
                                   {_title_CertID, _Value_CertID},
                                   {_title_StartTime, _Value_StartTime},
                                   {_title_EndTime, _Value_EndTime}}));
    layout->addLayout(buttonRow({_done}));
}

// Six strings of one type: the owner comes before the issuer here, the reverse of the rows on
// screen, and swapped arguments still compile.
void ViewCertWindowController::initParam(const std::string& lang, const std::string& ower, const std::string& issure,
                                         const std::string& startTime, const std::string& endTime,
                                         const std::string& dn) {
    _lang = lang;
    _Ower = ower;
    _Issure = issure;
    _StartTime = startTime;
    _EndTime = endTime;
    _dn = dn;
}

void ViewCertWindowController::refreshUILanguage() {
    setWindowTitle(localized("Certificate_Windows_View_Cert"));
    _title_Issure->setText(localized("STR_ID_CLIST_ISSUE"));
    _title_Ower->setText(localized("STR_ID_CLIST_OWNER"));
    _title_CertID->setText(localized("STD_ID_CLISR_CERTID"));
    _title_StartTime->setText(localized("STR_ID_CLIST_STARTTIME"));
    _title_EndTime->setText(localized("STR_ID_CLIST_ENDTIME"));
    _done->setText(localized("OK"));
    // Despite its name this label shows the issuer, not a time.
    _Value_IssureTime->setText(QString::fromStdString(_Issure));
    _Value_Ower->setText(QString::fromStdString(_Ower));
    // The CertID row shows the distinguished name passed as dn.
    _Value_CertID->setText(QString::fromStdString(_dn));
    _Value_StartTime->setText(QString::fromStdString(_StartTime));
    _Value_EndTime->setText(QString::fromStdString(_EndTime));
}

}  // namespace UlvexTools
