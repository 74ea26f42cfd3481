// The application's default font, checked against the faces the font database really has.
#pragma once

namespace tavrio {

// When the platform's default UI font names a face the font database cannot provide (wine
// without Windows' fonts maps "MS Shell Dlg" onto whatever face comes first, a math font in
// which line edits draw no text), switch to the first UI sans-serif face that is there.
// A default font that resolves to itself is left alone. Call after QApplication exists.
void UseAvailableDefaultFont();

}  // namespace tavrio
