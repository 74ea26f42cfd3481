/*
 * Checks at startup whether the application's default font is really available and swaps in the
 * first common sans-serif face that is. QFontInfo tells which face Qt actually resolved; when that
 * differs from the requested family, the candidates are tried in a fixed order and the change is
 * logged as a warning.
 */
#include "configurator/uKwAppFont.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>

#include "shared/uKwLogging.h"

namespace tavrio {

void UseAvailableDefaultFont() {
  QFont font = QApplication::font();
  const QString resolved = QFontInfo(font).family();
  // QFontInfo reports the face really used; a match, ignoring case, means the requested family
  // exists and nothing changes.
  if (resolved.compare(font.family(), Qt::CaseInsensitive) == 0) return;
  // Windows' own UI faces first, so a real Windows keeps its look.
  const QStringList families = QFontDatabase::families();
  // The first candidate present wins, so a machine with both "Tahoma" and "Arial" gets "Tahoma".
  for (const char* candidate : {"Segoe UI", "Tahoma", "Microsoft Sans Serif", "Arial", "Liberation Sans", "DejaVu Sans"}) {
    if (!families.contains(candidate, Qt::CaseInsensitive)) continue;
    LogMsg(1, "Default font " + font.family().toStdString() + " is not installed (it resolves to " +
                  resolved.toStdString() + "); using " + candidate,
           LOG_WARNING, "UseAvailableDefaultFont");
    // Only the family is replaced; the size and other attributes of the default font are kept.
    font.setFamilies({candidate});
    QApplication::setFont(font);
    return;
  }
  // No candidate is installed, so the default font is left as it is.
  LogMsg(1, "Default font " + font.family().toStdString() + " is not installed (it resolves to " +
                resolved.toStdString() + ") and no sans-serif UI face is either; keeping it",
         LOG_WARNING, "UseAvailableDefaultFont");
}

}  // namespace tavrio
