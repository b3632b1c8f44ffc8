#pragma once

#include <QDialog>

class JobContext;
class QLabel;
class QLineEdit;
class QPushButton;

// Saves a keychain profile for notarytool from an Apple ID, its team ID and an app-specific
// password: the job runs store-credentials, which checks them with the service first. The
// password field is emptied as soon as the request leaves the sheet; it is never stored here.
class NotarytoolProfileSheet final : public QDialog {
    Q_OBJECT

public:
    // The job must outlive the sheet.
    explicit NotarytoolProfileSheet(JobContext &job, QWidget *parent = nullptr);

private:
    void save();

    JobContext &m_job;
    QLineEdit *m_profileField;
    QLineEdit *m_appleIDField;
    QLineEdit *m_teamIDField;
    QLineEdit *m_passwordField;
    QLabel *m_problem;
    QPushButton *m_saveButton;
};
