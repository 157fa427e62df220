/*
 * Keeps child controls of one parent widget at their distances to chosen edges as the parent
 * changes size. SetAnchors records a rule: the control's geometry, the parent's size at that
 * moment and the anchors, and starts watching the control. Apply computes each control's geometry
 * from its recorded pair and the parent's current size. The event filter records the rule again
 * when something other than Apply moves or sizes the control, and drops the rule once the control
 * leaves the parent.
 */
#include "surface/anchorlayout.h"

#include <QEvent>
#include <QScopedValueRollback>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "common/eventguard.h"
#include "common/uifuncs.h"

namespace surface {

// A name found anywhere in text sets that anchor, so "[akLeft,akTop]" sets Left and Top; an empty
// string sets none.
TAnchors ParseAnchors(const std::string& text) {
  TAnchors a;
  a.Left = text.find("akLeft") != std::string::npos;
  a.Top = text.find("akTop") != std::string::npos;
  a.Right = text.find("akRight") != std::string::npos;
  a.Bottom = text.find("akBottom") != std::string::npos;
  return a;
}

TAnchorLayout::TAnchorLayout(QWidget* parent) : parent_(parent) {}

TAnchorLayout::~TAnchorLayout() {
  for (TAnchorRule& rule : rules_)
    if (rule.control) rule.control->removeEventFilter(this);
  rules_.clear();
}

void TAnchorLayout::TakeRule(TAnchorRule& rule) {
  rule.geometry = rule.control->geometry();
  rule.parentSize = parent_->size();
}

void TAnchorLayout::SetAnchors(QWidget* control, TAnchors anchors) {
  if (!control) return;
  auto it = std::find_if(rules_.begin(), rules_.end(), [&](const TAnchorRule& r) { return r.control == control; });
  // The filter is installed only for a new control; a known one just gets new anchors and a fresh
  // rule.
  if (it == rules_.end()) {
    rules_.push_back(TAnchorRule{control, anchors, {}, {}});
    control->installEventFilter(this);
    it = rules_.end() - 1;
  }
  it->anchors = anchors;
  TakeRule(*it);
}

TAnchors TAnchorLayout::AnchorsOf(const QWidget* control) const {
  for (const TAnchorRule& r : rules_)
    if (r.control == control) return r.anchors;
  return {};
}

void TAnchorLayout::Apply() {
  // applying_ stays true until return, so the Move and Resize events that setGeometry causes do
  // not record the rule again.
  const QScopedValueRollback<bool> applying(applying_, true);

  const QSize now = parent_->size();
  std::erase_if(rules_, [this](const TAnchorRule& r) { return !r.control || r.control->parentWidget() != parent_; });
  for (TAnchorRule& r : rules_) {
    // A rule recorded while the parent had no size cannot be scaled; it is recorded now instead.
    if (r.parentSize.width() <= 0 || r.parentSize.height() <= 0) {
      TakeRule(r);
      continue;
    }
    const QRect g = r.geometry;
    int left = g.x(), top = g.y(), width = g.width(), height = g.height();
    if (r.anchors.Right) {
      if (r.anchors.Left)
        width = g.width() + now.width() - r.parentSize.width();
      else
        left = g.x() + now.width() - r.parentSize.width();
    } else if (!r.anchors.Left) {
      // Without Left or Right the centre scales with the width: x 90, width 20, parent 200 to 400
      // gives MulDiv(100, 400, 200) - 10 = 190.
      left = common::MulDiv(g.x() + g.width() / 2, now.width(), r.parentSize.width()) - width / 2;
    }
    if (r.anchors.Bottom) {
      if (r.anchors.Top)
        height = g.height() + now.height() - r.parentSize.height();
      else
        top = g.y() + now.height() - r.parentSize.height();
    } else if (!r.anchors.Top) {
      top = common::MulDiv(g.y() + g.height() / 2, now.height(), r.parentSize.height()) - height / 2;
    }
    // A shrinking parent can make the size negative, so it is clamped to zero. The recorded
    // geometry stays as it was, so growing back restores the control.
    r.control->setGeometry(left, top, std::max(0, width), std::max(0, height));
  }
}

bool TAnchorLayout::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::ParentChange) {
    common::GuardEvent([&] {
      auto it = std::find_if(rules_.begin(), rules_.end(), [&](const TAnchorRule& r) { return r.control == watched; });
      if (it == rules_.end()) return;
      if (type == QEvent::ParentChange) {
        if (it->control->parentWidget() != parent_) {
          it->control->removeEventFilter(this);
          rules_.erase(it);
        }
      } else if (!applying_) {
        // Moved or sized by code: the anchors now hold the new place.
        TakeRule(*it);
      }
    });
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace surface
