// Small builders shared by the configurator window's units: captions, edits, buttons,
// check boxes and the password eye, named as the window's controls are.
#pragma once
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QString>
#include <string>

namespace tavrio {

class TKwImage;

namespace cfgw {

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline std::string S(const QString& s) { return s.toStdString(); }
std::string Trimmed(const QLineEdit* e);
QLabel* Heading(const QString& AText, QWidget* AParent);
QLineEdit* Edit(const char* AName, QWidget* AParent);
// Masked with "*" rather than the platform's bullet.
void Mask(QLineEdit* e);
QPushButton* Button(const char* AName, const QString& ACaption, QWidget* AParent);
// A check box whose caption stands before it, as a form row: the caption in column 0 of
// AGrid, the box in column 1 (the caption is the box's accessible name).
QCheckBox* CaptionFirstCheckBox(QGridLayout* AGrid, int ARow, const char* AName, const QString& ACaption,
                                QWidget* AParent);
QCheckBox* CheckBox(const char* AName, const QString& ACaption, QWidget* AParent);
QSpinBox* Spin(const char* AName, int AMin, int AMax, int AValue, QWidget* AParent);
// The eye beside a password box.
TKwImage* EyeImage(const char* AName, QWidget* AParent);
void TogglePasswordMask(QLineEdit* e);

}  // namespace cfgw
}  // namespace tavrio
