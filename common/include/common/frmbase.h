// The base form of the windows that are filled in by keyboard: Enter moves to the next
// input control, Up and Down to the previous or next one, as on a paper form. Enter on a
// focused button presses it, as Space does.
#pragma once

#include <QWidget>
#include <functional>

class QKeyEvent;

namespace common {

class TFrmBase : public QWidget {
  Q_OBJECT

 public:
  explicit TFrmBase(QWidget* parent = nullptr);

  // With key preview on, the form sees the keys of its controls before they do.
  bool KeyPreview() const { return keyPreview_; }
  void SetKeyPreview(bool on);

  // The form's key-down event handler; runs for keys with a modifier held, or when no
  // control of the form has the focus.
  std::function<void(QKeyEvent*)> OnKeyDown;

 protected:
  // The form's key-down handling: the form's own keys and, with key preview, the keys of
  // its focused control before that control gets them (which it still does afterwards).
  // True when the key has done its work here and goes no further: Enter that pressed the
  // focused button (whose click may well have closed the form).
  virtual bool KeyDown(QKeyEvent* event);
  // The control of this form that has the focus, or null.
  QWidget* ActiveControl() const;

  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Moves the focus to the next or previous control in tab order that takes Tab focus.
  void SelectNext(QWidget* current, bool forward);

  bool keyPreview_ = false;
};

}  // namespace common
