// The desk surface: the skinned, double-buffered panel on which the desk window and the
// bench window draw their background, frame and clickable elements, and into which
// scripts dock plug-in windows.
//
// TUIContainer lays out a frame (border, title band, status band) from the pictures
// "border_dot.png", "top_c.png" and "bottom_c.png" of the picture pack, draws its
// background picture, owns its elements (TUIAction), hit-tests the mouse against them and
// docks window controls. Everything is drawn into the off-screen Composite; a window paint
// is one copy of it. The composite exists only while the surface is shown (or painted): a
// hidden surface computes its frame rectangles but holds and draws no picture, and the
// first paint builds the composite at the size laid out. Once what it shows is on screen
// and nothing has changed for a while, a surface lets its composite go too; the next paint
// (a hover, a new element) draws it again as it was. The element-free Background is made
// only once something asks for it (EnsureBackground). TUIWizard is the small owner object
// through which a window creates, keeps and frees its surface.
//
// The keyboard reaches the elements that do something when pressed (TUIAction::Pressable):
// Tab and Shift+Tab move from one to the next in reading order (rows from the top, each
// from the left) and on to the window's other controls after the last one; Enter and Space
// press the element the keyboard is on, as a click does. Once the keyboard has moved the
// focus in the window (as Qt's styles show their focus frames), the surface draws a focus
// mark around that element over the composite (the colour is the skin's: the style sheet
// sets the property focusMarkColor), never into it, so hover painting and erasing are
// untouched. The mouse does not move the keyboard's focus.
//
// Rectangles are common::TRect (left, top, right, bottom; right and bottom lie outside).
#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/uifuncs.h"
#include "plinth/bson.h"
#include "surface/anchorlayout.h"

class QChildEvent;
class QFocusEvent;
class QKeyEvent;
class QMouseEvent;

namespace surface {

class TUIContainer;

// The base of every element of a surface: icon, text, icon with caption (uielements.h).
class TUIAction {
 public:
  explicit TUIAction(TUIContainer* container);
  virtual ~TUIAction();
  TUIAction(const TUIAction&) = delete;
  TUIAction& operator=(const TUIAction&) = delete;

  TUIContainer* Container;    // the surface it lives on, not owned
  plinth::TBSONDocument Doc;  // a copy of the document it was created from
  int32_t Tag = 0;            // free for the owner (the desk marks its window icons)
  int32_t Left = 0;           // position from the creating document, before wrapping
  uint8_t State = 0;          // 0 normal, 1 hover
  // Called when the element is pressed; starts as DefClick of this element.
  std::function<void(TUIAction& sender)> OnClick;
  int32_t Top = 0;
  bool Visible = true;       // painted and hit-tested only when true
  common::TRect BoundsRect;  // the element's area on the surface, set by Layout

  // Positions and BoundsRect from the surface's size.
  virtual void Layout() = 0;
  // State 0 paints normal, 1 hover, any other value nothing.
  virtual void Paint();
  virtual void PaintNormal() {}
  virtual void PaintHover() {}

  // The surface's composite: all element painting goes there.
  QImage& Canvas() const;
  // Restores the element-free frame and background under BoundsRect on the composite: a
  // copy from the surface's Background when that is kept, else the same drawing made
  // straight onto the composite within BoundsRect (the pixels are the same).
  void Erase();
  // With a laid-out surface: paints when visible, then, with invalidate, has BoundsRect
  // repainted on screen.
  void Redraw(bool invalidate);
  // A new state is stored and redrawn at once.
  void SetState(uint8_t newState);
  // With a laid-out surface: Layout, then Redraw.
  void Refresh(bool invalidate);

  // The default click: sends Doc as the request "req_id" to the plug-in named by
  // "plugin" ("uip" in any case: the host plug-in), or, without a plug-in, has the host
  // run the Lua file "luaf" (request 103). A plug-in or Lua file that does not exist
  // raises plinth::EUI "文件(%s)不存在！" and nothing is sent. Answers are dropped.
  void DefClick();

  // Whether a press does anything: the element is visible and has a click of its own, or
  // the default click with a "plugin" or "luaf" to send to. Only these take the keyboard.
  bool Pressable() const;

 protected:
  // The position wrapped into the surface: (Left + W) mod W and (Top + H) mod H, the
  // remainder taking the sign of the dividend, so a negative value counts from the right
  // or bottom edge.
  int WrappedX() const;
  int WrappedY() const;
};

class TUIContainer : public QWidget {
  Q_OBJECT
  // The colour of the keyboard's focus mark; the skin's style sheet sets it
  // (surface--TUIContainer { qproperty-focusMarkColor: #2a5a97; }).
  Q_PROPERTY(QColor focusMarkColor READ FocusMarkColor WRITE SetFocusMarkColor)

 public:
  explicit TUIContainer(QWidget* owner = nullptr);
  ~TUIContainer() override;

  std::string BackgroundFile() const { return backgroundFile_; }  // "bg.png" at first
  int32_t BorderPixel = 0;                                        // border width in pixels (0 without border)
  common::TRect TitleRect;                                        // title band
  common::TRect ContentRect;                                      // between title band, status band and border
  common::TRect StatusRect;                                       // status band
  common::TRect WorkAreaRect;                                     // everything inside the border
  common::TRect FullRect;                                         // (0, 0, Width, Height)
  // Frame, background and elements: what is shown. Null while the surface is hidden and
  // not yet painted, and once released (ReleaseComposite); the next paint builds it at
  // FullRect's size.
  QImage Composite;
  // Frame and background without border (black there) and elements. Null until
  // EnsureBackground; from then on kept at the surface's size by every layout and render.
  // Handed out by reference (host requests 101 and 102): receivers must not free it.
  QImage Background;
  bool ShowBorder = true;  // reserve and draw the border
  bool ShowStatus = true;  // reserve and draw the status band
  bool ShowTitle = true;   // reserve and draw the title band

  // Raised for mouse presses, moves and releases that hit no element, and for double
  // clicks. A double click on a surface with an OnDblClick ends in that handler; without
  // one its second press is a press like the first.
  std::function<void(QMouseEvent& event)> OnMouseDown;
  std::function<void(QMouseEvent& event)> OnMouseMove;
  std::function<void(QMouseEvent& event)> OnMouseUp;
  std::function<void(QMouseEvent& event)> OnDblClick;

  // The elements in creation order; later ones paint over earlier ones.
  const std::vector<std::unique_ptr<TUIAction>>& Actions() const { return actions_; }
  // The element under the mouse, or null.
  TUIAction* HotAction() const { return hotAction_; }

  // With a width and a height: Layout, then Render.
  void Rebuild();
  // Computes the frame rectangles from the frame pictures and sizes the kept Background
  // and, on a shown surface, the composite; a hidden surface lets its composite go.
  void Layout();
  // Draws border, background, title and status bands on the composite of a shown surface
  // (and on the kept Background), then lays out and paints every element. Stops at the
  // first failure, keeping what was drawn.
  void Render();
  // Makes Background and keeps it from now on: sized to FullRect and drawn with the frame
  // and background picture. A picture that fails stops the drawing, as in Render, without
  // raising here: the surface's own render reports it.
  void EnsureBackground();
  // Lets the composite go; the next paint draws it again with what it showed (frame,
  // background picture as last read, elements in their states). A surface does this itself
  // once CompositeKeepTime has passed since its last paint.
  void ReleaseComposite();
  // How long every surface keeps its composite after its last paint (ten seconds at first).
  static std::chrono::milliseconds CompositeKeepTime();
  static void SetCompositeKeepTime(std::chrono::milliseconds time);

  // Creates an element of class T on this surface and appends it. It is neither laid
  // out nor painted: the caller sets its fields and then rebuilds or refreshes.
  template <class T>
  T* AddAction() {
    auto element = std::make_unique<T>(this);
    T* raw = element.get();
    actions_.push_back(std::move(element));
    return raw;
  }
  // Frees one element (the element creators drop an element whose creation failed).
  void RemoveAction(TUIAction* element);
  // Frees every element.
  void ClearActions();

  // Kind 1 (move): the first visible element holding (x, y) becomes the hot element and
  // the cursor a pointing hand. Kind 2 (press): its OnClick runs. Without a hit, nothing is
  // hot, the cursor is the arrow and the answer is false.
  bool HitTest(int x, int y, int kind);
  // Makes the element (or null) the hot one, repainting the old one normal and the new
  // one in hover state.
  void SetHotAction(TUIAction* element);
  // Refresh(false) of every element in list order.
  void PaintElements();

  // The elements the keyboard reaches, in reading order: by the top of BoundsRect, then by
  // its left, then in creation order. An element with nothing to show (an empty text), or
  // one that a control on the surface covers whole, is out of reach, as it is for the mouse.
  std::vector<TUIAction*> TabOrder() const;
  // The element the keyboard is on, or null. It keeps its place while the surface loses
  // and regains the focus with its window.
  TUIAction* FocusedAction() const { return focusedAction_; }
  // Puts the keyboard on the element (null: on none) and moves the focus mark.
  void SetFocusedAction(TUIAction* element);
  // Where the focus mark of an element is drawn: its BoundsRect grown by the mark's width
  // and gap on every side, kept inside the border and off the controls placed on the
  // surface beside the element (the desk's window icons sit just above the page control).
  QRect FocusMarkRect(const TUIAction& element) const;
  QColor FocusMarkColor() const { return focusMarkColor_; }
  void SetFocusMarkColor(const QColor& color);

  // Docks the window control whose handle is "inst": it becomes a child of the surface at
  // ("left", "top") wrapped into the surface like element positions, sized "width" by
  // "height", with the anchors named in "anchors"; a form loses its frame. Raises
  // plinth::EUI on a surface without width or height, plinth::EPlugin for a handle that
  // names no window control.
  void DockControl(const plinth::TBSONDocument& doc);
  // Keeps the child control at its distance to the anchored edges as the surface changes
  // size (TAnchorLayout).
  void SetAnchors(QWidget* control, TAnchors anchors) { anchorLayout_.SetAnchors(control, anchors); }
  TAnchors AnchorsOf(const QWidget* control) const { return anchorLayout_.AnchorsOf(control); }

  // Takes a new background picture when the file exists and its name differs from the
  // current one, and rebuilds; otherwise nothing.
  void SetBackgroundFile(const std::string& fileName);

  int32_t TitleHeight() const { return TitleRect.Height(); }
  int32_t StatusHeight() const { return StatusRect.Height(); }
  int32_t ContentWidth() const { return ContentRect.Width(); }
  int32_t ContentHeight() const { return ContentRect.Height(); }
  int32_t WorkAreaWidth() const { return WorkAreaRect.Width(); }
  int32_t WorkAreaHeight() const { return WorkAreaRect.Height(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void childEvent(QChildEvent* event) override;

 private:
  friend class TUIAction;
  // Draws the element-free surface within area onto target: black, then, with border, the
  // border strips, then background picture, title and status bands, each stretched
  // (nearest pixel) into its rectangle and clipped to area. With reload the background
  // picture is read again from its file, else taken as the pack holds it.
  void DrawFrame(QImage& target, bool border, const QRect& area, bool reload);
  // The composite of a surface that is painted without one at its laid-out size: made and
  // rendered now (after a release, drawn as it was, without reading the background file).
  void BuildComposite();
  // Whether Layout and Render keep the composite: the surface is shown or being painted.
  bool HoldsComposite() const { return building_ || isVisible(); }
  void PressAt(QMouseEvent& event);
  // Runs the element's click as a press of the mouse does.
  void Press(TUIAction& element);
  // Takes the Tab focus only while the keyboard can reach some element.
  void UpdateFocusPolicy();
  // Whether a control on the surface covers the element whole.
  bool Covered(const TUIAction& element) const;

  std::vector<std::unique_ptr<TUIAction>> actions_;
  std::string backgroundFile_ = "bg.png";
  TUIAction* hotAction_ = nullptr;
  TAnchorLayout anchorLayout_{this};
  bool keepBackground_ = false;  // Background was asked for
  bool building_ = false;        // BuildComposite is rendering
  bool released_ = false;        // the composite was let go since the last render
  bool painted_ = false;         // painted at least once
  QTimer keepTimer_;             // runs from the last paint to the release of the composite
  TUIAction* focusedAction_ = nullptr;
  TUIAction* spacePressed_ = nullptr;  // Space went down on this element; its release presses it
  QColor focusMarkColor_;
};

// Creates, keeps and frees one surface for its window. The window sets the surface's
// parent and has it fill its client area; a surface the window destroys with its children
// is not freed twice.
class TUIWizard {
 public:
  TUIWizard();
  ~TUIWizard();
  TUIWizard(const TUIWizard&) = delete;
  TUIWizard& operator=(const TUIWizard&) = delete;

  TUIContainer* Container() const { return container_; }
  void Rebuild();

 private:
  QPointer<TUIContainer> container_;
};

}  // namespace surface
