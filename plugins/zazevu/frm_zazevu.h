// The tax calculator window: a bar of page pictures, the form panel built from the data
// file's fields, the tip box and the lists of questions and laws.
#pragma once

#include <QClipboard>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "amount.h"
#include "common/frmbase.h"
#include "common/xmldoc.h"
#include "formula.h"
#include "parser.h"

class QComboBox;
class QPushButton;
class QTextEdit;
class QToolButton;

namespace zazevu {

// A text of digits with at most one ".", at least one digit, nothing else.
bool IsPlainNumber(const QString& text);
// A number text in the edit boxes' display format "0.##"; any other text unchanged.
QString DisplayNumber(const QString& text);

// A label that acts as a button: a click, or Enter or Space while it has the focus,
// presses it. Tab reaches it, and a frame inside its edge marks the focus.
class TPressLabel : public QLabel {
  Q_OBJECT
 public:
  // The focus frame: its distance from the edge and its width, in pixels.
  TPressLabel(const QString& text, QWidget* parent, int markInset, int markWidth);

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int markInset_;
  int markWidth_;
};

// A page picture of the bar. Its state is 0 normal, 1 hover, 2 selected; img holds the
// three file names "normal;hover;selected".
class TNavImage : public TPressLabel {
  Q_OBJECT
 public:
  TNavImage(QWidget* parent, QString img);
  int State = 0;
  // Its left edge in the bar as placed, before the bar scrolls.
  int BarLeft = 0;
  const QString& Img() const { return img_; }
  // The n-th name of img (0 normal, 1 hover, 2 selected), "" when there is none.
  QString PictureName(int n) const;

 signals:
  void hovered();
  void focused();

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  QString img_;
};

// A link: a label that opens something. Plain labels are QLabels.
class TLinkLabel : public TPressLabel {
  Q_OBJECT
 public:
  TLinkLabel(const QString& text, QWidget* parent) : TPressLabel(text, parent, 0, 1) {}
};

// The numeric edit box of the form; its key presses go through the window's filter first.
// Whatever else puts text into it (an input method, pasting with the keyboard or the middle
// button, dropping) goes through the amount rule as well: typed keys one by one, what an
// input method commits, pastes and drops each as a whole.
class TNumEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit TNumEdit(QWidget* parent = nullptr);
  // Returns true when the key is to be discarded.
  std::function<bool(TNumEdit*, QKeyEvent*)> OnKeyPress;
  // What the field takes; any amount unless the data file says more.
  TAmountRule Rule;

  // Puts the text in place of the selection (or at the cursor) by the amount rule; what
  // the rule refuses leaves the field as it is and asks for the field's tip.
  void InsertAmountText(const QString& inserted, TAmountWay way);
  // The same at a position, for the middle button and dropping.
  void InsertAmountTextAt(const QString& inserted, int from, int to, TAmountWay way);
  // Pastes the clipboard (or the selection) through the amount rule.
  void PasteAmount(QClipboard::Mode mode);
  // Asks for a tip under the field.
  void ShowTip(const QString& tip);
  // A result field (read-only): shows the text from its start; the whole text is its tip
  // when it is wider than the field.
  void ShowResult(const QString& text);

 signals:
  void tipWanted(const QString& tip);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

// One entry of the content store: kind 0 a text (declaration, question, law), 1 a field
// formula.
struct TDecPak {
  int32_t Kind = 0;
  std::string Name;
  std::string Text;
};

class TFrmZazevu : public common::TFrmBase, private IFieldAccess {
  Q_OBJECT

 public:
  explicit TFrmZazevu(QWidget* parent = nullptr);
  ~TFrmZazevu() override;

  // The content store.
  void AddContent(const std::string& name, const std::string& text, int32_t kind);
  void PurgeContent(bool formulasOnly);
  std::optional<std::string> FindContent(const std::string& name) const;
  int ContentCount() const { return static_cast<int>(content_.size()); }

  // Runs the formula of the field named by the button's name without its "Btn".
  void RunFormula(const std::string& buttonName);
  // The last control of the form panel bearing exactly that name, or null.
  QWidget* FindFieldControl(const std::string& name) const;

  // A show builds the bar and the lists anew (FormShow) once the window is in sight: at
  // once for a window of its own; for a window docked into a page, when control is back in
  // the event loop (before the page is painted), or, when its page is behind another one
  // by then, when that page comes to the front.
  void setVisible(bool visible) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Enter in the last field before a field's button presses that button; on a page
  // picture or a link, Enter is theirs. Otherwise the base form's keys.
  bool KeyDown(QKeyEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  // The show that waits: runs FormShow when the window is in sight, else waits for its page.
  void CheckPendingShow();
  // Builds the window that waited: laid out first where its layout waited too, then FormShow.
  void BuildPendingShow();
  void LoadData();

  void BuildNavigation(const common::TXmlElement& root);
  void AddNavImage(int position, const QString& key, const QString& img);
  void BuildRightPanel(const common::TXmlElement& otherOpt);
  QLabel* AddSeparator(int top);
  void ShowPage(const common::TXmlElement& page, int variant);
  void BuildFieldRows(const common::TXmlElement& variant);
  QLabel* AddLabel(const QString& text, int top, int left, int style, QWidget* panel = nullptr);
  QWidget* AddFieldControl(const std::string& kind, const QString& name, const std::string& key,
                           const QString& defaultValue, const std::string& enable, int width, int left, int top,
                           const std::string& items);
  QPushButton* AddFieldButton(int kind, int top, int left, const QString& fieldName, const std::string& formula);
  QTextEdit* AddTipBox(const QString& text, int left, int top, int width, QWidget* panel);
  void LayoutWindow();
  // What the controls of the bar, the form panel and the lists need, at the least.
  QSize ContentMinimum() const;
  // Sizes the client panel to the window, or to what its controls need when that is more,
  // and lays out the panels inside it.
  void ArrangePanels();
  void ArrangeClient(int w, int h);
  QWidget* FindNavChild(const QString& name, QWidget* panel) const;
  // Places the page pictures for the bar's scrolling: when they are wider than the bar,
  // arrows at its ends scroll them (so does the mouse wheel over the bar).
  void ArrangeNav();
  // Shows the title picture only where no page picture covers it.
  void ShowTitleWhereFree();
  void ScrollNav(int by);
  // Scrolls the bar so that the picture shows whole.
  void RevealNavImage(TNavImage* picture);
  void SelectNavByKey(const QString& key);
  void HoverNavImage(TNavImage* picture);
  void LeaveNav();
  void SelectNavImage(TNavImage* picture);
  void FieldButtonClick(QPushButton* button);
  void LinkClick(QLabel* label);
  void VariantChange(QComboBox* dropDown);
  bool NumericKeyFilter(TNumEdit* edit, QKeyEvent* event);
  // Every field of the form panel with a range holds a value inside it; the first that
  // does not shows its tip and takes the focus.
  bool RangesHold();

  // The tip under a field that refused what was put into it. It stays until the next
  // change that a field takes, or until the form panel is built anew.
  void ShowFieldTip(QWidget* field, const QString& tip);
  void HideFieldTip();
  // A person changed an input: the results computed from the inputs as they were are
  // cleared, so that none stands beside inputs it was not computed from.
  void InputChanged(QWidget* input);
  // The button that Enter in this field presses: the next control that Tab reaches, when
  // that is a field's button (the field is the last one before it). Null otherwise, and
  // for any control but a field a person fills in.
  QPushButton* ButtonAfterField(QWidget* field) const;
  // Tab goes in reading order: the page pictures, the fields and their buttons row by row,
  // the disclaimer, then the questions and the laws.
  void OrderTabs();

  // Pictures of the pic folder; a missing one is logged once and gives a null pixmap.
  QPixmap LoadPicture(const QString& name);
  void ShowNavPicture(TNavImage* picture, int which);
  int PagePosition(const common::TXmlElement& page) const;

  // IFieldAccess: the field controls of the form panel.
  std::optional<std::string> ReadField(const std::string& name) override;
  bool WriteField(const std::string& name, const std::string& text) override;

  // A show not built yet: queued until control is back in the event loop, or waiting for
  // the window to come into sight.
  enum class TPendingShow { None, Queued, Waiting };
  TPendingShow pendingShow_ = TPendingShow::None;
  // A size that came while the show waited: the panels are arranged when the window is built.
  bool arrangePending_ = false;

  // Fields, in the order the window keeps them.
  QPointer<TNavImage> hovered_;
  QPointer<TNavImage> selected_;
  std::optional<common::TXmlDocument> data_;
  common::TXmlElement page_;
  std::vector<std::unique_ptr<TDecPak>> content_;

  TParser parser_;
  TFormulaEngine engine_{parser_, *this};
  // The fields that the last run of a formula wrote: the results on view.
  std::set<QString> written_;
  // The window is changing its own fields (building the form, computing, clearing): no
  // change of an input by a person.
  bool ownChange_ = false;
  QLabel* fieldTip_ = nullptr;
  std::set<QString> missingPictures_;

  QFrame* pnClient_ = nullptr;
  QFrame* pnNav_ = nullptr;
  QToolButton* navLeft_ = nullptr;
  QToolButton* navRight_ = nullptr;
  int navOffset_ = 0;  // how far the page pictures are scrolled to the left
  QLabel* imgback_ = nullptr;
  QFrame* pnBody_ = nullptr;
  QFrame* pnbBody_ = nullptr;
  QFrame* pasplit_ = nullptr;
  QFrame* paRight_ = nullptr;
  QFrame* pnCom_ = nullptr;
};

// The library-wide calculator window, made without owner on first use.
TFrmZazevu* GetCalculatorWindow();
void FreeCalculatorWindow();

}  // namespace zazevu
