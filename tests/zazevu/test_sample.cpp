// The sample data file: published worked examples of each tax, computed through the real
// window with the real formulas and rate tables.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <utility>
#include <vector>

#include "common/uifuncs.h"
#include "fixture.h"

namespace zazevu_test {
namespace {

struct Example {
  const char* what;
  const char* page;      // page key
  int variant;           // drop-down position of the page's key drop-down (-1: none)
  const char* keyField;  // the key drop-down
  std::vector<std::pair<const char*, const char*>> inputs;
  const char* button;  // field whose button runs the formula
  std::vector<std::pair<const char*, const char*>> results;
};

const std::vector<Example>& Examples() {
  // clang-format off
  static const std::vector<Example> examples = {
      // Cumulative withholding on wages: the tax authority's examples of 2018.
      {"wages 10000 a month, month 1", "Gongzi", -1, "",
       {{"yfshu0", "1"}, {"ljsrje", "10000"}, {"ljzxkc", "1500"}, {"ljfjkc", "3000"}},
       "bqyjse", {{"ynssde", "500"}, {"shuilv", "3"}, {"sskcsu", "0"}, {"bqyjse", "15"}}},
      {"wages 10000 a month, month 2", "Gongzi", -1, "",
       {{"yfshu0", "2"}, {"ljsrje", "20000"}, {"ljzxkc", "3000"}, {"ljfjkc", "6000"}, {"yjynse", "15"}},
       "bqyjse", {{"ynssde", "1000"}, {"ljynse", "30"}, {"bqyjse", "15"}}},
      {"wages 30000 a month, month 1", "Gongzi", -1, "",
       {{"yfshu0", "1"}, {"ljsrje", "30000"}, {"ljzxkc", "4500"}, {"ljfjkc", "2000"}},
       "bqyjse", {{"ynssde", "18500"}, {"bqyjse", "555"}}},
      {"wages 30000 a month, month 2", "Gongzi", -1, "",
       {{"yfshu0", "2"}, {"ljsrje", "60000"}, {"ljzxkc", "9000"}, {"ljfjkc", "4000"}, {"yjynse", "555"}},
       "bqyjse", {{"ynssde", "37000"}, {"shuilv", "10"}, {"sskcsu", "2520"}, {"bqyjse", "625"}}},
      {"wages 30000 a month, month 3", "Gongzi", -1, "",
       {{"yfshu0", "3"}, {"ljsrje", "90000"}, {"ljzxkc", "13500"}, {"ljfjkc", "6000"}, {"yjynse", "1180"}},
       "bqyjse", {{"ynssde", "55500"}, {"ljynse", "3030"}, {"bqyjse", "1850"}}},
      {"wages just above the 3% row", "Gongzi", -1, "", {{"yfshu0", "1"}, {"ljsrje", "41000.004"}},
       "bqyjse", {{"ynssde", "36000"}, {"shuilv", "10"}, {"sskcsu", "2520"}, {"bqyjse", "1080"}}},
      {"wages below the deduction", "Gongzi", -1, "",
       {{"yfshu0", "1"}, {"ljsrje", "4000"}},
       "bqyjse", {{"ynssde", "0"}, {"bqyjse", "0"}}},
      // Annual bonus taxed on its own with the monthly table.
      {"bonus 36000", "Jiangjin", -1, "", {{"qnjjze", "36000"}},
       "jjynse", {{"pjyese", "3000"}, {"shuilv", "3"}, {"jjynse", "1080"}, {"shjjje", "34920"}}},
      {"bonus 36001", "Jiangjin", -1, "", {{"qnjjze", "36001"}},
       "jjynse", {{"shuilv", "10"}, {"sskcsu", "210"}, {"jjynse", "3390.1"}}},
      // Just above a row's upper bound the next row applies, although the monthly average
      // shows rounded to the bound.
      {"bonus 36000.01", "Jiangjin", -1, "", {{"qnjjze", "36000.01"}},
       "jjynse", {{"pjyese", "3000"}, {"shuilv", "10"}, {"sskcsu", "210"}, {"jjynse", "3390"}}},
      {"bonus 36000.02", "Jiangjin", -1, "", {{"qnjjze", "36000.02"}}, "jjynse", {{"shuilv", "10"}, {"jjynse", "3390"}}},
      {"bonus 36000.03", "Jiangjin", -1, "", {{"qnjjze", "36000.03"}}, "jjynse", {{"shuilv", "10"}, {"jjynse", "3390"}}},
      {"bonus 36000.04", "Jiangjin", -1, "", {{"qnjjze", "36000.04"}}, "jjynse", {{"shuilv", "10"}, {"jjynse", "3390"}}},
      {"bonus 36000.05", "Jiangjin", -1, "", {{"qnjjze", "36000.05"}},
       "jjynse", {{"pjyese", "3000"}, {"shuilv", "10"}, {"jjynse", "3390.01"}}},
      {"bonus 144000.05", "Jiangjin", -1, "", {{"qnjjze", "144000.05"}},
       "jjynse", {{"pjyese", "12000"}, {"shuilv", "20"}, {"sskcsu", "1410"}, {"jjynse", "27390.01"}}},
      {"bonus 60000", "Jiangjin", -1, "", {{"qnjjze", "60000"}}, "jjynse", {{"jjynse", "5790"}}},
      // Labour remuneration prepayment.
      {"labour 2000", "Laowu", -1, "", {{"lwsrje", "2000"}},
       "yjynse", {{"ynssde", "1200"}, {"shuilv", "20"}, {"yjynse", "240"}}},
      {"labour 4000", "Laowu", -1, "", {{"lwsrje", "4000"}}, "yjynse", {{"ynssde", "3200"}, {"yjynse", "640"}}},
      {"labour 40000", "Laowu", -1, "", {{"lwsrje", "40000"}},
       "yjynse", {{"ynssde", "32000"}, {"shuilv", "30"}, {"sskcsu", "2000"}, {"yjynse", "7600"}}},
      {"labour 100000", "Laowu", -1, "", {{"lwsrje", "100000"}}, "yjynse", {{"shuilv", "40"}, {"yjynse", "25000"}}},
      {"labour just above the 20% row", "Laowu", -1, "", {{"lwsrje", "25000.005"}},
       "yjynse", {{"ynssde", "20000"}, {"shuilv", "30"}, {"sskcsu", "2000"}, {"yjynse", "4000"}}},
      {"labour 500", "Laowu", -1, "", {{"lwsrje", "500"}}, "yjynse", {{"ynssde", "0"}, {"yjynse", "0"}}},
      // Business income, annual 5-level table.
      {"business income 100000 taxable", "Jingying", -1, "",
       {{"srzeje", "500000"}, {"cbfyje", "340000"}},
       "ynsese", {{"ynssde", "100000"}, {"shuilv", "20"}, {"sskcsu", "10500"}, {"ynsese", "9500"}}},
      {"business income just above the 5% row", "Jingying", -1, "", {{"srzeje", "90000.004"}},
       "ynsese", {{"ynssde", "30000"}, {"shuilv", "10"}, {"sskcsu", "1500"}, {"ynsese", "1500"}}},
      {"business income 600000 taxable", "Jingying", -1, "",
       {{"srzeje", "1000000"}, {"cbfyje", "340000"}},
       "ynsese", {{"ynssde", "600000"}, {"ynsese", "144500"}}},
      // VAT: general taxpayer and small-scale taxpayer.
      {"VAT general 13%", "Zengzhi", -1, "", {{"xsejee", "100000"}, {"jxseje", "8000"}},
       "ynseje", {{"xxseje", "13000"}, {"ynseje", "5000"}}},
      {"VAT general 6%", "Zengzhi", -1, "", {{"xsejee", "100000"}, {"sysl00", "6"}},
       "ynseje", {{"xxseje", "6000"}, {"ynseje", "6000"}}},
      {"VAT small-scale 3%", "Zengzhi", 1, "nsrlx0", {{"hsxse0", "103000"}, {"zsl000", "3"}},
       "ynseje", {{"bhsxse", "100000"}, {"ynseje", "3000"}}},
      {"VAT small-scale 1%", "Zengzhi", 1, "nsrlx0", {{"hsxse0", "101000"}},
       "ynseje", {{"bhsxse", "100000"}, {"ynseje", "1000"}}},
      // Surcharges.
      {"surcharges in a city", "Fujia", -1, "", {{"sjzzse", "100000"}},
       "hjjeee", {{"cjsjee", "7000"}, {"jyfjje", "3000"}, {"dfjyfj", "2000"}, {"hjjeee", "12000"}}},
      {"surcharges in a town", "Fujia", -1, "", {{"sjzzse", "80000"}, {"sjxfse", "20000"}, {"cjssl0", "5"}},
       "hjjeee", {{"cjsjee", "5000"}, {"hjjeee", "10000"}}},
      {"surcharges rounded half up", "Fujia", -1, "", {{"sjzzse", "1234.5"}, {"cjssl0", "1"}},
       "hjjeee", {{"cjsjee", "12.35"}, {"jyfjje", "37.04"}, {"dfjyfj", "24.69"}, {"hjjeee", "74.08"}}},
      {"surcharges shown without trailing zeros", "Fujia", -1, "", {{"sjzzse", "5150"}},
       "hjjeee", {{"cjsjee", "360.5"}, {"jyfjje", "154.5"}, {"dfjyfj", "103"}, {"hjjeee", "618"}}},
      // Stamp duty by kind of contract.
      {"stamp duty sales contract", "Yinhua", -1, "", {{"jsyj00", "1000000"}},
       "yhsje0", {{"slqfb0", "0.3"}, {"yhsje0", "300"}}},
      {"stamp duty loan contract", "Yinhua", 1, "htlx00", {{"jsyj00", "2000000"}}, "yhsje0", {{"yhsje0", "100"}}},
      {"stamp duty lease contract", "Yinhua", 3, "htlx00", {{"jsyj00", "120000"}}, "yhsje0", {{"yhsje0", "120"}}},
      {"stamp duty transfer deed", "Yinhua", 8, "htlx00", {{"jsyj00", "3000000"}}, "yhsje0", {{"yhsje0", "1500"}}},
      {"stamp duty account books", "Yinhua", 9, "htlx00", {{"jsyj00", "5000000"}}, "yhsje0", {{"yhsje0", "1250"}}},
  };
  // clang-format on
  return examples;
}

TEST(SampleData, WorkedExamplesThroughTheWindow) {
  TCalculator calc;
  calc.Show();
  for (const Example& e : Examples()) {
    SCOPED_TRACE(e.what);
    calc.ClickPage(e.page);
    if (e.variant >= 0)
      calc.Choose(e.keyField, e.variant);
    else if (!QString(e.keyField).isEmpty())
      calc.Choose(e.keyField, 0);
    for (const auto& [field, text] : e.inputs) calc.Set(field, text);
    const std::vector<TShownDialog> shown = calc.Click(e.button);
    for (const TShownDialog& d : shown) ADD_FAILURE() << d.Title.toStdString() << ": " << d.Text.toStdString();
    for (const auto& [field, text] : e.results) EXPECT_EQ(calc.Text(field).toStdString(), text) << field;
    // Back to a fresh form for the next example.
    calc.ClickPage(e.page == QString("Gongzi") ? "Jiangjin" : "Gongzi");
  }
}

TEST(SampleData, EveryPageHasItsPicturesAndTheListsAreFilled) {
  TCalculator calc;
  QWidget* w = calc.Show();
  for (const char* key : {"Gongzi", "Jiangjin", "Laowu", "Jingying", "Zengzhi", "Fujia", "Yinhua"}) {
    auto* picture = w->findChild<QLabel*>(QString("img") + key);
    ASSERT_NE(picture, nullptr) << key;
    EXPECT_FALSE(picture->pixmap().isNull()) << key;
  }
  QWidget* lists = w->findChild<QWidget*>("pnCom");
  for (const char* link : {"q001", "q006", "l001", "l006"}) EXPECT_NE(lists->findChild<QLabel*>(link), nullptr) << link;
  EXPECT_TRUE(calc.Dialogs.empty());
}

// Docked in the page that the desk has at its own size of 800 x 600 (792 x 528), every
// page fits: nothing scrolls sideways, the page pictures scroll within their bar and each
// shows whole in turn, the lists show whole, every other control can be scrolled into
// sight, results read with at least 4.5:1 contrast, and the form's own green shows nowhere.
TEST(SampleData, EveryPageFitsTheSmallestPage) {
  TCalculator calc;
  QWidget page;
  page.resize(792, 528);
  QWidget* window = calc.Show();
  common::EmbedForm(window, &page);
  page.show();
  ProcessEvents();
  ASSERT_EQ(window->size(), QSize(792, 528));
  auto* vbar = window->findChild<QScrollBar*>("corvaneVScroll");
  auto* hbar = window->findChild<QScrollBar*>("corvaneHScroll");
  ASSERT_NE(vbar, nullptr);
  ASSERT_NE(hbar, nullptr);
  auto* bar = window->findChild<QWidget*>("pnNav");
  auto* left = window->findChild<QToolButton*>("navLeft");
  auto* right = window->findChild<QToolButton*>("navRight");
  ASSERT_TRUE(bar && left && right);
  // The view: the window less the bar that shows.
  auto view = [&] { return QRect(0, 0, window->width() - (vbar->isVisible() ? vbar->width() : 0), window->height()); };
  auto placed = [&](QWidget* w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); };
  // Whether a picture shows whole across the bar's part that no arrow covers (the pictures
  // stand one pixel below the bar, as placed).
  auto wholeInBar = [&](QWidget* picture) {
    int from = bar->mapTo(window, QPoint(0, 0)).x(), to = from + bar->width() - 1;
    if (left->isVisible()) from += left->width();
    if (right->isVisible()) to -= right->width();
    to = std::min(to, view().right());
    const QRect at = placed(picture);
    return at.left() >= from && at.right() <= to;
  };

  for (const char* key : {"Gongzi", "Jiangjin", "Laowu", "Jingying", "Zengzhi", "Fujia", "Yinhua"}) {
    SCOPED_TRACE(key);
    vbar->setValue(0);
    // The person brings the page's picture into sight with the bar's arrows, then clicks it.
    auto* picture = window->findChild<QLabel*>(QString("img") + key);
    ASSERT_NE(picture, nullptr);
    for (int i = 0; i < 10 && !wholeInBar(picture); ++i) {
      QToolButton* arrow = placed(picture).left() < bar->width() / 2 ? left : right;
      ASSERT_TRUE(arrow->isVisible()) << "no arrow leads to the picture";
      QTest::mouseClick(arrow, Qt::LeftButton);
    }
    EXPECT_TRUE(wholeInBar(picture)) << "the picture never showed whole";
    calc.ClickPage(key);
    ProcessEvents();
    EXPECT_TRUE(wholeInBar(picture)) << "the chosen picture shows whole";

    EXPECT_FALSE(hbar->isVisible()) << "the page scrolls sideways";
    EXPECT_EQ(hbar->maximum(), 0);
    EXPECT_FALSE(window->findChild<QWidget*>("corvaneScrollCorner")->isVisible());

    // The lists, whole, and within the view's width.
    auto* lists = window->findChild<QWidget*>("pnCom");
    for (QLabel* link : lists->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (link->text().isEmpty()) continue;  // a separator line
      const QRect at = placed(link);
      EXPECT_GE(link->width(), link->sizeHint().width()) << link->text().toStdString();
      EXPECT_LE(at.right(), view().right()) << link->text().toStdString();
      EXPECT_LE(link->geometry().right(), lists->width()) << link->text().toStdString();
    }

    // Every control of the form panel and the lists can be scrolled into sight.
    std::vector<QWidget*> controls;
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (!w->isVisibleTo(window) || w == vbar || w == hbar || vbar->isAncestorOf(w) || hbar->isAncestorOf(w)) continue;
      if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QPushButton*>(w) ||
          qobject_cast<QTextEdit*>(w) || w->inherits("zazevu::TLinkLabel"))
        controls.push_back(w);
    }
    ASSERT_GT(controls.size(), 8u);
    for (QWidget* c : controls) {
      const QRect at(placed(c).topLeft() + QPoint(0, vbar->value()), c->size());
      vbar->setValue(at.top());
      ProcessEvents();
      EXPECT_TRUE(view().contains(placed(c)))
          << c->metaObject()->className() << " " << c->objectName().toStdString() << " at " << at.x() << "," << at.y()
          << " " << at.width() << "x" << at.height();
    }
    vbar->setValue(0);
    ProcessEvents();

    // A result reads in the normal text colour.
    QLineEdit* result = nullptr;
    for (QLineEdit* e : calc.FormPanel()->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly))
      if (e->isReadOnly() && !result) result = e;
    ASSERT_NE(result, nullptr);
    result->setText("8888.88");
    EXPECT_GE(TextContrast(result), 4.5);

    // Nothing of the form's colour.
    const QImage shot = window->grab().toImage();
    int green = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) green += shot.pixelColor(x, y) == QColor(28, 236, 73);
    EXPECT_EQ(green, 0);
  }
  EXPECT_TRUE(calc.Dialogs.empty());
}

// The sample's law texts: securities stamp duty at 0.5‰ since 28 August 2023.
TEST(SampleData, TheStampDutyLawIsCurrent) {
  TCalculator calc;
  QWidget* w = calc.Show();
  QTest::mouseClick(w->findChild<QWidget*>("pnCom")->findChild<QLabel*>("l006"), Qt::LeftButton);
  ASSERT_EQ(calc.Dialogs.size(), 1u);
  const QString text = calc.Dialogs[0].Text;
  EXPECT_TRUE(text.contains(QStringLiteral("证券交易：成交金额的千分之零点五"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("2023年8月28日"))) << text.toStdString();
}

// The month count takes 1 to 12: typing 13 leaves 1, and a count outside is not computed.
TEST(SampleData, TheMonthCountTakesOneToTwelve) {
  TCalculator calc;
  calc.Show();
  calc.ClickPage("Gongzi");
  auto* months = qobject_cast<QLineEdit*>(calc.Control("yfshu0"));
  ASSERT_NE(months, nullptr);
  months->setFocus();
  months->clear();
  QTest::keyClicks(months, "13");
  EXPECT_EQ(months->text(), "1");
  calc.Set("ljsrje", "10000");
  EXPECT_TRUE(calc.Click("bqyjse").empty());
  EXPECT_EQ(calc.Text("ynssde"), "5000");
  months->setText("0");
  calc.Set("ynssde", "");
  EXPECT_TRUE(calc.Click("bqyjse").empty());
  EXPECT_EQ(calc.Text("ynssde"), "") << "computed with 0 months";
}

}  // namespace
}  // namespace zazevu_test
