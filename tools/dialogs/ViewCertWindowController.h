// The certificate details dialog ("ViewCertWindowController"): issuer, subject, distinguished
// name and validity of a certificate, and OK.
#pragma once
#include <QLabel>
#include <QPushButton>

#include "WindowController.h"

namespace UlvexTools {

class ViewCertWindowController : public WindowController {
    Q_OBJECT
public:
    explicit ViewCertWindowController(QWidget* parent = nullptr);

    // Language, subject, issuer, start and end time, distinguished name: copied.
    void initParam(const std::string& lang, const std::string& ower, const std::string& issure,
                   const std::string& startTime, const std::string& endTime, const std::string& dn);

    void refreshUILanguage() override;

private:
    std::string _Ower, _Issure, _StartTime, _EndTime, _dn;
    QLabel *_title_Issure, *_title_Ower, *_title_CertID, *_title_StartTime, *_title_EndTime;
    QLabel *_Value_IssureTime, *_Value_Ower, *_Value_CertID, *_Value_StartTime, *_Value_EndTime;
    QPushButton* _done;
};

}  // namespace UlvexTools
