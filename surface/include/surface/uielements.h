// The desk elements: the clickable pictures and texts that start-up scripts place on the
// desk and the bench — an icon (TUIcon), a text (TUIText) and an icon with a caption
// (TUIconText) — and their creation from an element document.
//
// Element document keys: "left", "top" (positions, wrapped into the surface), "png_nor"
// (required for icons), "png_mov", "text", "fontname", "fontsize", "fontstyle",
// "fontcolor_nor", "fontcolor_mov", "align", and for the click "plugin", "req_id" and
// "luaf". The element keeps a copy of the whole document and sends it when pressed.
#pragma once

#include <QColor>
#include <QFont>
#include <cstdint>
#include <memory>
#include <string>

#include "plinth/bson.h"
#include "surface/uicontainer.h"

namespace surface {

// A colour as the class library keeps it: 0x00BBGGRR for RGB colours; negative values
// (0x80000000 + index) name system colours.
using TColor = int32_t;

// Reads a colour name ("clRed", any case) or a number ("$000000FF", "0xFF", "255"),
// as the class library's colour-name conversion does. Anything else raises plinth::EUI.
TColor StringToColor(const std::string& text);
// The colour to draw with.
QColor ColorToQColor(TColor color);

// Pictures of an icon.
class TObjIcon {
 public:
  std::string NorPngFile;  // normal state
  std::string MovPngFile;  // hover state; empty when there is none
};

// Text, font and colours of a text.
class TObjText {
 public:
  std::string Text;
  std::string FontName = "宋体";
  int32_t FontSize = 10;  // points, taken at 96 dpi
  int32_t FontStyle = 0;  // 1 bold, 2 italic, 3 both, anything else plain
  TColor ColorNor = 0;    // normal state (black)
  TColor ColorMov = 0;    // hover state

  QFont Font() const;
};

class TUIcon : public TUIAction {
 public:
  explicit TUIcon(TUIContainer* container);
  ~TUIcon() override;

  std::unique_ptr<TObjIcon> Icon;
  common::TRect NormalRect;
  common::TRect HoverRect;

  void Layout() override;
  void PaintNormal() override;
  void PaintHover() override;
};

class TUIText : public TUIAction {
 public:
  explicit TUIText(TUIContainer* container);
  ~TUIText() override;

  std::unique_ptr<TObjText> TextObj;

  void Layout() override;
  void PaintNormal() override;
  void PaintHover() override;

 private:
  void PaintIn(TColor color);
};

class TUIconText : public TUIAction {
 public:
  explicit TUIconText(TUIContainer* container);
  ~TUIconText() override;

  std::unique_ptr<TObjIcon> Icon;
  std::unique_ptr<TObjText> TextObj;
  int32_t Align = 0;  // 0: caption centred below the picture; else right of it
  common::TRect NormalPicRect;
  common::TRect HoverPicRect;
  common::TRect NormalTextRect;
  common::TRect HoverTextRect;

  void Layout() override;
  void PaintNormal() override;
  void PaintHover() override;

 private:
  common::TRect CaptionRect(const common::TRect& picture, int textWidth, int textHeight) const;
};

// Create an element on the surface from an element document, keep a copy of the document
// in it and, with paintNow, lay it out, paint it and have it repainted on screen. A
// creation that fails (a missing picture, an unreadable colour) raises and leaves no
// element behind.
TUIcon* CreateIcon(TUIContainer& container, const plinth::TBSONDocument& doc, bool paintNow);
TUIText* CreateText(TUIContainer& container, const plinth::TBSONDocument& doc, bool paintNow);
TUIconText* CreateIconText(TUIContainer& container, const plinth::TBSONDocument& doc, bool paintNow);

}  // namespace surface
