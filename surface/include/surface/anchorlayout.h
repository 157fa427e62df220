// The anchor layout of a surface's docked controls: each control keeps its distance to the
// edges of its parent it is anchored to as the parent changes size; a side anchored on
// neither edge keeps its centre at the same proportion. A rule follows its control when
// code moves or sizes it, and ends when the control leaves the parent.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <string>
#include <vector>

class QWidget;

namespace surface {

// The edges of its parent a docked control keeps its distance to.
struct TAnchors {
  bool Left = false;
  bool Top = false;
  bool Right = false;
  bool Bottom = false;
  bool operator==(const TAnchors&) const = default;
};

// The anchors named in a text: "akLeft", "akTop", "akRight" and "akBottom" each count when
// they occur anywhere in it (case-sensitive), whatever separates them.
TAnchors ParseAnchors(const std::string& text);

// The rules of one parent's anchored children. The parent calls Apply when it has been
// resized; the layout watches the controls themselves.
class TAnchorLayout : public QObject {
 public:
  explicit TAnchorLayout(QWidget* parent);
  ~TAnchorLayout() override;
  TAnchorLayout(const TAnchorLayout&) = delete;
  TAnchorLayout& operator=(const TAnchorLayout&) = delete;

  // Anchors a child of the parent, taking its place and the parent's size now as the rule.
  void SetAnchors(QWidget* control, TAnchors anchors);
  TAnchors AnchorsOf(const QWidget* control) const;
  // Places every anchored control for the parent's size now, dropping the rules of controls
  // that are gone or have left the parent.
  void Apply();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TAnchorRule {
    QPointer<QWidget> control;
    TAnchors anchors;
    QRect geometry;    // the control's geometry when the rule was taken
    QSize parentSize;  // the parent's size then
  };
  void TakeRule(TAnchorRule& rule);

  QWidget* parent_;
  std::vector<TAnchorRule> rules_;
  bool applying_ = false;
};

}  // namespace surface
