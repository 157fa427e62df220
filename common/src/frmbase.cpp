#include "common/frmbase.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFont>
#include <QKeyEvent>
#include <QPalette>
#include <QPointer>

#include "common/fonts.h"

namespace common {

TFrmBase::TFrmBase(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("基类窗"));
  move(247, 111);
  resize(696, 480);

  QPalette pal = palette();
  pal.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
  pal.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::WindowText));
  setPalette(pal);
  setAutoFillBackground(true);

  QFont f = DeskFont(QStringLiteral("宋体"));
  f.setPixelSize(12);
  f.setWeight(QFont::Normal);
  f.setStyle(QFont::StyleNormal);
  f.setUnderline(false);
  f.setStrikeOut(false);
  setFont(f);
}

void TFrmBase::SetKeyPreview(bool on) {
  if (on == keyPreview_) return;
  keyPreview_ = on;
  // Keys go to the focused control first; an application-wide filter lets the form see
  // them before that control, wherever in the form it sits.
  if (on)
    qApp->installEventFilter(this);
  else
    qApp->removeEventFilter(this);
}

QWidget* TFrmBase::ActiveControl() const {
  QWidget* focused = focusWidget();
  if (focused && focused != this && isAncestorOf(focused)) return focused;
  return nullptr;
}

void TFrmBase::SelectNext(QWidget* current, bool forward) {
  QWidget* w = current;
  // The focus chain is circular; it holds every widget of the window once.
  for (;;) {
    w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
    if (!w || w == current) return;
    if (w == this || !isAncestorOf(w)) continue;
    if ((w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus) continue;
    if (w->focusProxy() || !w->isEnabled() || !w->isVisibleTo(this)) continue;
    w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return;
  }
}

bool TFrmBase::KeyDown(QKeyEvent* event) {
  const bool modifier = (event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier)) != 0;
  QWidget* active = modifier ? nullptr : ActiveControl();
  if (active) {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // A button is pressed, as Space presses it; the key is spent.
        if (auto* button = qobject_cast<QAbstractButton*>(active)) {
          button->click();
          return true;
        }
        // The control moves the focus on once the Tab arrives.
        QCoreApplication::postEvent(active, new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
        break;
      case Qt::Key_Up: SelectNext(active, false); break;
      case Qt::Key_Down: SelectNext(active, true); break;
      default: break;
    }
    // The key itself is left alone: the focused control still gets it.
    return false;
  }
  if (OnKeyDown) OnKeyDown(event);
  return false;
}

void TFrmBase::keyPressEvent(QKeyEvent* event) {
  if (QWidget* active = ActiveControl()) {
    // A key that a control of the form passed on: the form does not take it, but for
    // Enter that a focused button passed on (a button presses itself with Space only).
    auto* button = qobject_cast<QAbstractButton*>(active);
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (button && enter && !(event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier))) {
      event->accept();
      button->click();
      return;
    }
    event->ignore();
    return;
  }
  if (KeyDown(event)) event->accept();
}

bool TFrmBase::eventFilter(QObject* watched, QEvent* event) {
  if (keyPreview_ && event->type() == QEvent::KeyPress && watched != this && watched->isWidgetType()) {
    // Only the key's first receiver, the form's focused control; not the parents that a
    // key the control ignored travels on to.
    QWidget* active = ActiveControl();
    if (active && watched == active) {
      auto* key = static_cast<QKeyEvent*>(event);
      const QPointer<TFrmBase> alive(this);
      if (KeyDown(key)) return true;
      if (!alive) return false;
      // An arrow that moved the focus on has done its work: a drop-down the focus merely
      // passed through does not turn to its next item as well.
      const bool arrow = (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) &&
                         !(key->modifiers() & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier));
      if (arrow && ActiveControl() != active && qobject_cast<QComboBox*>(active)) return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace common
