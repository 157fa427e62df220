// The sample data file: published worked examples of each tax, computed through the real
// window with the real formulas and rate tables.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <utility>
#include <vector>

#include "common/uifuncs.h"
#include "contrast.h"
#include "fixture.h"

namespace zazevu_test {
namespace {

struct Example {
  const char* what;
  const char* page;      // page key
  const char* variant;   // the item chosen in the page's key drop-down ("": none)
  const char* keyField;  // the key drop-down
  std::vector<std::pair<const char*, const char*>> inputs;
  const char* button;  // field whose button runs the formula
  std::vector<std::pair<const char*, const char*>> results;
};

const std::vector<Example>& Examples() {
  // clang-format off
  static const std::vector<Example> examples = {
      // Cumulative withholding on wages: the tax authority's examples of 2018.
      {"wages 10000 a month, month 1", "Gongzi", "", "",
       {{"yfshu0", "1"}, {"ljsrje", "10000"}, {"ljzxkc", "1500"}, {"ljfjkc", "3000"}},
       "bqyjse", {{"ynssde", "500"}, {"shuilv", "3"}, {"sskcsu", "0"}, {"bqyjse", "15"}}},
      {"wages 10000 a month, month 2", "Gongzi", "", "",
       {{"yfshu0", "2"}, {"ljsrje", "20000"}, {"ljzxkc", "3000"}, {"ljfjkc", "6000"}, {"yjynse", "15"}},
       "bqyjse", {{"ynssde", "1000"}, {"ljynse", "30"}, {"bqyjse", "15"}}},
      {"wages 30000 a month, month 1", "Gongzi", "", "",
       {{"yfshu0", "1"}, {"ljsrje", "30000"}, {"ljzxkc", "4500"}, {"ljfjkc", "2000"}},
       "bqyjse", {{"ynssde", "18500"}, {"bqyjse", "555"}}},
      {"wages 30000 a month, month 2", "Gongzi", "", "",
       {{"yfshu0", "2"}, {"ljsrje", "60000"}, {"ljzxkc", "9000"}, {"ljfjkc", "4000"}, {"yjynse", "555"}},
       "bqyjse", {{"ynssde", "37000"}, {"shuilv", "10"}, {"sskcsu", "2520"}, {"bqyjse", "625"}}},
      {"wages 30000 a month, month 3", "Gongzi", "", "",
       {{"yfshu0", "3"}, {"ljsrje", "90000"}, {"ljzxkc", "13500"}, {"ljfjkc", "6000"}, {"yjynse", "1180"}},
       "bqyjse", {{"ynssde", "55500"}, {"ljynse", "3030"}, {"bqyjse", "1850"}}},
      {"wages just above the 3% row", "Gongzi", "", "", {{"yfshu0", "1"}, {"ljsrje", "41000.01"}},
       "bqyjse", {{"ynssde", "36000.01"}, {"shuilv", "10"}, {"sskcsu", "2520"}, {"bqyjse", "1080"}}},
      {"wages below the deduction", "Gongzi", "", "",
       {{"yfshu0", "1"}, {"ljsrje", "4000"}},
       "bqyjse", {{"ynssde", "0"}, {"bqyjse", "0"}}},
      // Annual bonus taxed on its own with the monthly table.
      {"bonus 36000", "Jiangjin", "", "", {{"qnjjze", "36000"}},
       "jjynse", {{"pjyese", "3000"}, {"shuilv", "3"}, {"jjynse", "1080"}, {"shjjje", "34920"}}},
      {"bonus 36001", "Jiangjin", "", "", {{"qnjjze", "36001"}},
       "jjynse", {{"shuilv", "10"}, {"sskcsu", "210"}, {"jjynse", "3390.1"}}},
      // Just above a row's upper bound the next row applies, and the monthly average shows
      // above the bound too: it is rounded up to the fen.
      {"bonus 36000.01", "Jiangjin", "", "", {{"qnjjze", "36000.01"}},
       "jjynse", {{"pjyese", "3000.01"}, {"shuilv", "10"}, {"sskcsu", "210"}, {"jjynse", "3390"}}},
      {"bonus 36000.02", "Jiangjin", "", "", {{"qnjjze", "36000.02"}}, "jjynse", {{"shuilv", "10"}, {"jjynse", "3390"}}},
      {"bonus 36000.03", "Jiangjin", "", "", {{"qnjjze", "36000.03"}}, "jjynse", {{"shuilv", "10"}, {"jjynse", "3390"}}},
      {"bonus 36000.04", "Jiangjin", "", "", {{"qnjjze", "36000.04"}}, "jjynse", {{"shuilv", "10"}, {"jjynse", "3390"}}},
      {"bonus 36000.05", "Jiangjin", "", "", {{"qnjjze", "36000.05"}},
       "jjynse", {{"pjyese", "3000.01"}, {"shuilv", "10"}, {"jjynse", "3390.01"}}},
      {"bonus 144000.05", "Jiangjin", "", "", {{"qnjjze", "144000.05"}},
       "jjynse", {{"pjyese", "12000.01"}, {"shuilv", "20"}, {"sskcsu", "1410"}, {"jjynse", "27390.01"}}},
      {"bonus 60000", "Jiangjin", "", "", {{"qnjjze", "60000"}}, "jjynse", {{"jjynse", "5790"}}},
      // Labour remuneration prepayment.
      {"labour 2000", "Laowu", "", "", {{"lwsrje", "2000"}},
       "yjynse", {{"ynssde", "1200"}, {"shuilv", "20"}, {"yjynse", "240"}}},
      {"labour 4000", "Laowu", "", "", {{"lwsrje", "4000"}}, "yjynse", {{"ynssde", "3200"}, {"yjynse", "640"}}},
      {"labour 40000", "Laowu", "", "", {{"lwsrje", "40000"}},
       "yjynse", {{"ynssde", "32000"}, {"shuilv", "30"}, {"sskcsu", "2000"}, {"yjynse", "7600"}}},
      {"labour 100000", "Laowu", "", "", {{"lwsrje", "100000"}}, "yjynse", {{"shuilv", "40"}, {"yjynse", "25000"}}},
      {"labour just above the 20% row", "Laowu", "", "", {{"lwsrje", "25000.01"}},
       "yjynse", {{"ynssde", "20000.01"}, {"shuilv", "30"}, {"sskcsu", "2000"}, {"yjynse", "4000"}}},
      {"labour 500", "Laowu", "", "", {{"lwsrje", "500"}}, "yjynse", {{"ynssde", "0"}, {"yjynse", "0"}}},
      // Business income, annual 5-level table.
      {"business income 100000 taxable", "Jingying", "", "",
       {{"srzeje", "500000"}, {"cbfyje", "340000"}},
       "ynsese", {{"ynssde", "100000"}, {"shuilv", "20"}, {"sskcsu", "10500"}, {"ynsese", "9500"}}},
      {"business income just above the 5% row", "Jingying", "", "", {{"srzeje", "90000.01"}},
       "ynsese", {{"ynssde", "30000.01"}, {"shuilv", "10"}, {"sskcsu", "1500"}, {"ynsese", "1500"}}},
      {"business income 600000 taxable", "Jingying", "", "",
       {{"srzeje", "1000000"}, {"cbfyje", "340000"}},
       "ynsese", {{"ynssde", "600000"}, {"ynsese", "144500"}}},
      // VAT: general taxpayer and small-scale taxpayer.
      {"VAT general 13%", "Zengzhi", "", "", {{"xsejee", "100000"}, {"jxseje", "8000"}},
       "ynseje", {{"xxseje", "13000"}, {"ynseje", "5000"}}},
      {"VAT general 6%", "Zengzhi", "", "", {{"xsejee", "100000"}, {"sysl00", "6"}},
       "ynseje", {{"xxseje", "6000"}, {"ynseje", "6000"}}},
      {"VAT small-scale 3%", "Zengzhi", "小规模纳税人", "nsrlx0", {{"hsxse0", "103000"}, {"zsl000", "3"}},
       "ynseje", {{"bhsxse", "100000"}, {"ynseje", "3000"}}},
      {"VAT small-scale 1%", "Zengzhi", "小规模纳税人", "nsrlx0", {{"hsxse0", "101000"}},
       "ynseje", {{"bhsxse", "100000"}, {"ynseje", "1000"}}},
      // Surcharges.
      {"surcharges in a city", "Fujia", "", "", {{"sjzzse", "100000"}},
       "hjjeee", {{"cjsjee", "7000"}, {"jyfjje", "3000"}, {"dfjyfj", "2000"}, {"hjjeee", "12000"}}},
      {"surcharges in a town", "Fujia", "", "", {{"sjzzse", "80000"}, {"sjxfse", "20000"}, {"cjssl0", "5"}},
       "hjjeee", {{"cjsjee", "5000"}, {"hjjeee", "10000"}}},
      {"surcharges rounded half up", "Fujia", "", "", {{"sjzzse", "1234.5"}, {"cjssl0", "1"}},
       "hjjeee", {{"cjsjee", "12.35"}, {"jyfjje", "37.04"}, {"dfjyfj", "24.69"}, {"hjjeee", "74.08"}}},
      {"surcharges shown without trailing zeros", "Fujia", "", "", {{"sjzzse", "5150"}},
       "hjjeee", {{"cjsjee", "360.5"}, {"jyfjje", "154.5"}, {"dfjyfj", "103"}, {"hjjeee", "618"}}},
      // Stamp duty by kind of contract.
      {"stamp duty sales contract", "Yinhua", "", "", {{"jsyj00", "1000000"}},
       "yhsje0", {{"slqfb0", "0.3"}, {"yhsje0", "300"}}},
      {"stamp duty loan contract", "Yinhua", "借款合同", "htlx00", {{"jsyj00", "2000000"}}, "yhsje0", {{"yhsje0", "100"}}},
      {"stamp duty lease contract", "Yinhua", "租赁合同", "htlx00", {{"jsyj00", "120000"}}, "yhsje0", {{"yhsje0", "120"}}},
      {"stamp duty transfer deed", "Yinhua", "产权转移书据(土地、房屋、股权)", "htlx00", {{"jsyj00", "3000000"}}, "yhsje0", {{"yhsje0", "1500"}}},
      {"stamp duty account books", "Yinhua", "营业账簿", "htlx00", {{"jsyj00", "5000000"}}, "yhsje0", {{"yhsje0", "1250"}}},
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
    if (*e.variant) calc.Choose(e.keyField, QString::fromUtf8(e.variant));
    // Typed as a person types them, through the fields' input rule.
    for (const auto& [field, text] : e.inputs) {
      calc.Type(field, text);
      EXPECT_EQ(calc.Text(field).toStdString(), text) << field;
    }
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

// The month count takes whole numbers from 1 to 12: what else is typed is refused with the
// field's tip, and a count left blank is not computed.
TEST(SampleData, TheMonthCountTakesWholeNumbersFromOneToTwelve) {
  TCalculator calc;
  calc.Show();
  calc.ClickPage("Gongzi");
  const struct {
    const char* typed;
    const char* after;
    bool tip;
  } cases[] = {{"13", "1", true}, {"0", "1", true}, {"1.5", "1", true}, {"12", "12", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    calc.Type("yfshu0", c.typed);
    EXPECT_EQ(calc.Text("yfshu0").toStdString(), c.after);
    EXPECT_EQ(calc.ShownTip(), c.tip ? QStringLiteral("此处只能填写 1 到 12 之间的整数") : QString());
  }
  calc.Type("ljsrje", "100000");
  EXPECT_TRUE(calc.Click("bqyjse").empty());
  EXPECT_EQ(calc.Text("ynssde"), "40000");
  calc.Set("yfshu0", "");
  EXPECT_TRUE(calc.Click("bqyjse").empty());
  EXPECT_EQ(calc.Text("ynssde"), "") << "computed without a month count";
}

// Every kind of the stamp-duty table in the program's own law text can be chosen, and its
// rate is the one that the law text gives for it.
TEST(SampleData, EveryStampDutyKindOfTheLawTableComputesByItsRate) {
  TCalculator calc;
  QWidget* w = calc.Show();
  QTest::mouseClick(w->findChild<QWidget*>("pnCom")->findChild<QLabel*>("l006"), Qt::LeftButton);
  ASSERT_EQ(calc.Dialogs.size(), 1u);
  // The law text's clauses: one kind or a group of kinds and their rate each.
  const QStringList clauses = calc.Dialogs[0].Text.split(QRegularExpression(QStringLiteral("[；\\n]")));
  // clang-format off
  const struct {
    const char16_t* kind;     // the item of the drop-down
    const char16_t* lawWords; // how the law text names it
    const char16_t* rate;     // the rate in the law text's words
    const char* permille;     // the rate field
    const char* tax;          // on 1234567.89 yuan
  } kinds[] = {
      {u"买卖合同", u"买卖合同", u"万分之三", "0.3", "370.37"},
      {u"借款合同", u"借款合同", u"万分之零点五", "0.05", "61.73"},
      {u"融资租赁合同", u"融资租赁合同", u"万分之零点五", "0.05", "61.73"},
      {u"租赁合同", u"租赁合同、保管合同", u"千分之一", "1", "1234.57"},
      {u"承揽合同", u"承揽合同", u"万分之三", "0.3", "370.37"},
      {u"建设工程合同", u"建设工程合同", u"万分之三", "0.3", "370.37"},
      {u"运输合同", u"运输合同", u"万分之三", "0.3", "370.37"},
      {u"技术合同", u"技术合同", u"万分之三", "0.3", "370.37"},
      {u"保管合同", u"保管合同", u"千分之一", "1", "1234.57"},
      {u"仓储合同", u"仓储合同", u"千分之一", "1", "1234.57"},
      {u"财产保险合同", u"财产保险合同", u"千分之一", "1", "1234.57"},
      {u"产权转移书据(土地、房屋、股权)", u"股权转让书据", u"万分之五", "0.5", "617.28"},
      {u"产权转移书据(商标、著作权、专利、专有技术)", u"商标专用权、著作权、专利权、专有技术使用权转让书据", u"万分之三", "0.3", "370.37"},
      {u"营业账簿", u"营业账簿", u"万分之二点五", "0.25", "308.64"},
      {u"证券交易", u"证券交易", u"千分之零点五", "0.5", "617.28"},
  };
  // clang-format on
  calc.ClickPage("Yinhua");
  QStringList items;
  for (const auto& k : kinds) items << QString::fromUtf16(k.kind);
  auto* list = qobject_cast<QComboBox*>(calc.Control("htlx00"));
  ASSERT_NE(list, nullptr);
  QStringList offered;
  for (int i = 0; i < list->count(); ++i) offered << list->itemText(i);
  EXPECT_EQ(offered, items) << "the drop-down offers the law table's kinds, no more, no fewer";

  for (const auto& k : kinds) {
    const QString kind = QString::fromUtf16(k.kind);
    SCOPED_TRACE(kind.toStdString());
    int named = 0;
    for (const QString& clause : clauses) {
      if (!clause.contains(QString::fromUtf16(k.lawWords))) continue;
      ++named;
      EXPECT_TRUE(clause.contains(QString::fromUtf16(k.rate))) << clause.toStdString();
    }
    EXPECT_EQ(named, 1) << "the law text names the kind once";
    calc.Choose("htlx00", kind);
    EXPECT_EQ(calc.Text("htlx00"), kind);
    EXPECT_EQ(calc.Text("slqfb0").toStdString(), k.permille);
    calc.Type("jsyj00", "1234567.89");
    EXPECT_TRUE(calc.Click("yhsje0").empty());
    EXPECT_EQ(calc.Text("yhsje0").toStdString(), k.tax);
  }
}

// The controls of a page: its inputs (fields a person fills in, drop-downs), its result
// fields and its button.
struct TPageControls {
  std::vector<QWidget*> inputs;
  std::vector<QLineEdit*> results;  // read-only: results, and rates the page shows
  QPushButton* button = nullptr;
};

TPageControls PageControls(TCalculator& calc) {
  TPageControls page;
  for (QObject* child : calc.FormPanel()->children()) {
    if (auto* edit = qobject_cast<QLineEdit*>(child)) {
      if (edit->isReadOnly())
        page.results.push_back(edit);
      else
        page.inputs.push_back(edit);
    } else if (auto* box = qobject_cast<QComboBox*>(child)) {
      page.inputs.push_back(box);
    } else if (auto* button = qobject_cast<QPushButton*>(child)) {
      page.button = button;
    }
  }
  return page;
}

// The pages with the items of their key drop-downs: every variant of every page.
std::vector<std::pair<QString, QString>> EveryVariant(TCalculator& calc) {
  std::vector<std::pair<QString, QString>> variants;
  for (const char* key : {"Gongzi", "Jiangjin", "Laowu", "Jingying", "Zengzhi", "Fujia", "Yinhua"}) {
    calc.ClickPage(key);
    QComboBox* keyList = nullptr;
    for (const char* name : {"nsrlx0", "htlx00"})
      if (!keyList) keyList = qobject_cast<QComboBox*>(calc.Control(name));
    if (!keyList) variants.emplace_back(key, QString());
    for (int i = 0; keyList && i < keyList->count(); ++i) variants.emplace_back(key, keyList->itemText(i));
  }
  return variants;
}

// Opens a page afresh, in the variant named by its key drop-down's item.
void OpenAfresh(TCalculator& calc, const QString& page, const QString& item) {
  calc.ClickPage(page == "Gongzi" ? "Jiangjin" : "Gongzi");
  calc.ClickPage(page);
  if (item.isEmpty()) return;
  calc.Choose(calc.Control("nsrlx0") ? "nsrlx0" : "htlx00", item);
}

// Every input of every page, changed after 计算, clears the results computed from it:
// typed into, or another item chosen.
TEST(SampleData, ChangingAnyInputClearsTheResults) {
  TCalculator calc;
  calc.Show();
  int changed = 0;
  for (const auto& [page, item] : EveryVariant(calc)) {
    OpenAfresh(calc, page, item);
    const size_t inputs = PageControls(calc).inputs.size();
    for (size_t i = 0; i < inputs; ++i) {
      OpenAfresh(calc, page, item);
      TPageControls controls = PageControls(calc);
      ASSERT_EQ(controls.inputs.size(), inputs);
      ASSERT_NE(controls.button, nullptr);
      QWidget* input = controls.inputs[i];
      const QString name = input->objectName();
      SCOPED_TRACE((page + " " + item + ": " + name).toStdString());
      for (QWidget* w : controls.inputs)
        if (qobject_cast<QLineEdit*>(w)) calc.Type(w->objectName(), w->objectName() == "yfshu0" ? "6" : "12345.67");
      std::vector<QString> before;
      for (QLineEdit* r : controls.results) before.push_back(r->text());
      EXPECT_TRUE(calc.Click(controls.button->objectName().mid(3)).empty());
      QStringList results;
      for (size_t r = 0; r < controls.results.size(); ++r)
        if (controls.results[r]->text() != before[r]) results << controls.results[r]->objectName();
      ASSERT_FALSE(results.isEmpty()) << "nothing computed";

      // A choice in a key drop-down builds the page anew: input is gone afterwards.
      const bool choice = qobject_cast<QComboBox*>(input) != nullptr;
      if (auto* box = qobject_cast<QComboBox*>(input))
        calc.Choose(name, (box->currentIndex() + 1) % box->count());
      else
        calc.Type(name, "2");
      ++changed;
      for (const QString& result : results) {
        // Gone with the page that a choice built anew, or cleared.
        if (!calc.Control(result)) {
          EXPECT_TRUE(choice) << result.toStdString();
          continue;
        }
        EXPECT_EQ(calc.Text(result), QString()) << result.toStdString() << " stayed beside the changed input";
      }
      // What the page shows and no formula wrote (the stamp duty's rate) stays, unless the
      // change was a choice that builds the page anew.
      if (!choice)
        for (size_t r = 0; r < controls.results.size(); ++r)
          if (!results.contains(controls.results[r]->objectName())) {
            EXPECT_EQ(controls.results[r]->text(), before[r]) << controls.results[r]->objectName().toStdString();
          }
    }
  }
  EXPECT_GT(changed, 40);
}

// A name for a control in messages: its object name, or its text.
QString Named(QWidget* w) {
  if (!w) return QStringLiteral("(nothing)");
  if (!w->objectName().isEmpty()) return w->objectName();
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  return QString::fromLatin1(w->metaObject()->className());
}

// Whether two pictures of a widget differ in the two-pixel ring along its edge, where a
// focus mark is drawn.
bool EdgeDiffers(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return true;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const bool edge = x < 2 || y < 2 || x >= a.width() - 2 || y >= a.height() - 2;
      if (edge && a.pixel(x, y) != b.pixel(x, y)) return true;
    }
  return false;
}

class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    window = calc.Show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  }
  QWidget* Focused() { return QApplication::focusWidget(); }
  void Press(Qt::Key key, const QString& text = QString()) {
    ASSERT_NE(Focused(), nullptr);
    PressKey(Focused(), key, text);
  }
  TCalculator calc;
  QWidget* window = nullptr;
};

// Tab goes through the page in reading order: the page pictures, the fields a person fills
// in and the button, the disclaimer, the questions and the laws, and round again; every
// stop shows a focus mark.
TEST_F(Keyboard, TabReachesEveryControlInReadingOrderWithAVisibleMark) {
  calc.ClickPage("Gongzi");
  const QStringList expected = {"imgGongzi", "imgJiangjin", "imgLaowu", "imgJingying", "imgZengzhi", "imgFujia",
                                "imgYinhua", "yfshu0",      "ljsrje",   "ljmssr",      "ljzxkc",     "ljfjkc",
                                "ljqtkc",    "ljjmse",      "yjynse",   "Btnbqyjse",   "免责声明",   "q001",
                                "q002",      "q003",        "q004",     "q005",        "q006",       "l001",
                                "l002",      "l003",        "l004",     "l005",        "l006",       "imgGongzi"};
  window->findChild<QWidget*>("imgGongzi")->setFocus(Qt::TabFocusReason);
  QStringList reached = {Named(Focused())};
  // The next stop, pictured before and after it takes the focus.
  QWidget* next = window->findChild<QWidget*>("imgJiangjin");
  qsizetype marked = 0;
  for (int i = 1; i < expected.size(); ++i) {
    const QImage before = next ? next->grab().toImage() : QImage();
    Press(Qt::Key_Tab);
    QWidget* now = Focused();
    reached << Named(now);
    if (now && now == next) {
      ++marked;
      EXPECT_TRUE(EdgeDiffers(before, now->grab().toImage())) << "no focus mark on " << Named(now).toStdString();
    }
    next = nullptr;
    if (i + 1 < expected.size())
      for (QWidget* w : window->findChildren<QWidget*>())
        if (Named(w) == expected[i + 1] && w->isVisible()) next = w;
  }
  EXPECT_EQ(reached, expected);
  EXPECT_EQ(marked, expected.size() - 1);
  // Shift+Tab goes back.
  PressKey(Focused(), Qt::Key_Backtab, QString(), Qt::ShiftModifier);
  EXPECT_EQ(Named(Focused()), "l006");
}

// Enter and Space press the button, choose a page picture, open a link; Enter in the last
// field computes and leaves the focus there, while Enter in another field moves on.
TEST_F(Keyboard, EnterAndSpacePressAndEnterInTheLastFieldComputes) {
  calc.ClickPage("Gongzi");
  calc.Type("ljsrje", "10000");
  auto* tax = qobject_cast<QLineEdit*>(calc.Control("bqyjse"));
  ASSERT_NE(tax, nullptr);
  const struct {
    const char* what;
    const char* focus;
    Qt::Key key;
    const char* text;
    const char* focusAfter;
    bool computes;
  } cases[] = {
      {"Space on the button", "Btnbqyjse", Qt::Key_Space, " ", "Btnbqyjse", true},
      {"Enter on the button", "Btnbqyjse", Qt::Key_Return, "\r", "Btnbqyjse", true},
      {"Enter in the last field", "yjynse", Qt::Key_Return, "\r", "yjynse", true},
      {"keypad Enter in the last field", "yjynse", Qt::Key_Enter, "\r", "yjynse", true},
      {"Enter in the first field", "yfshu0", Qt::Key_Return, "\r", "ljsrje", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    calc.Type("ljsrje", "10000");  // the result of the case before is cleared
    ASSERT_EQ(tax->text(), "");
    calc.Control(c.focus)->setFocus(Qt::TabFocusReason);
    Press(c.key, QString::fromLatin1(c.text));
    QApplication::processEvents();
    EXPECT_EQ(Named(Focused()), c.focusAfter);
    EXPECT_EQ(tax->text(), c.computes ? "150" : "");
  }
  EXPECT_TRUE(calc.Dialogs.empty());

  // The page pictures choose their page.
  for (const auto& [picture, key] : {std::pair{"imgLaowu", Qt::Key_Return}, std::pair{"imgJiangjin", Qt::Key_Space}}) {
    SCOPED_TRACE(picture);
    window->findChild<QWidget*>(picture)->setFocus(Qt::TabFocusReason);
    Press(key, key == Qt::Key_Space ? " " : "\r");
    QApplication::processEvents();
    EXPECT_EQ(Named(Focused()), picture) << "the focus moved off the picture";
    EXPECT_NE(calc.Control(picture == std::string("imgLaowu") ? "lwsrje" : "qnjjze"), nullptr)
        << "its page is not shown";
  }
  // Enter with a modifier is some other command: it opens nothing.
  window->findChild<QWidget*>("l001")->setFocus(Qt::TabFocusReason);
  for (const Qt::KeyboardModifier modifier :
       {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
    SCOPED_TRACE(modifier);
    QTest::keyClick(Focused(), Qt::Key_Return, modifier);
    QApplication::processEvents();
    EXPECT_TRUE(calc.Dialogs.empty());
  }
  // The links open their texts.
  for (const auto& [link, key] : {std::pair{"l001", Qt::Key_Return}, std::pair{"q002", Qt::Key_Space}}) {
    SCOPED_TRACE(link);
    const size_t before = calc.Dialogs.size();
    window->findChild<QWidget*>(link)->setFocus(Qt::TabFocusReason);
    Press(key, key == Qt::Key_Space ? " " : "\r");
    QApplication::processEvents();
    ASSERT_EQ(calc.Dialogs.size(), before + 1);
    EXPECT_EQ(calc.Dialogs.back().Title, qobject_cast<QLabel*>(window->findChild<QWidget*>(link))->text());
    EXPECT_EQ(Named(Focused()), link);
  }
}

// The grey tip under the fields and the tip of a refused key read at 4.5:1 or more against
// what is behind them, measured from a picture of the window, on every page.
TEST(SampleData, TheTipsReadAtLeastFourAndAHalfToOne) {
  TCalculator calc;
  QWidget* w = calc.Show();
  for (const char* key : {"Gongzi", "Jiangjin", "Laowu", "Jingying", "Zengzhi", "Fujia", "Yinhua"}) {
    SCOPED_TRACE(key);
    calc.ClickPage(key);
    auto* box = calc.FormPanel()->findChild<QWidget*>("TipBox");
    ASSERT_TRUE(box && box->isVisible());
    const QImage shot = w->grab().toImage();
    const QRect region = QRect(box->mapTo(w, QPoint(0, 0)), box->size()) & shot.rect();
    ASSERT_GT(region.height(), 18);
    const testsupport::TextContrast measured = testsupport::MeasureTextContrast(shot, region);
    EXPECT_GE(measured.ratio, 4.5) << measured.text.name().toStdString() << " on "
                                   << measured.background.name().toStdString();
  }
  calc.ClickPage("Gongzi");
  QWidget* field = calc.Control("ljsrje");
  field->setFocus();
  PressKey(field, Qt::Key_A, "a");
  auto* tip = w->findChild<QWidget*>("FieldTip");
  ASSERT_TRUE(tip && tip->isVisible());
  const QImage shot = w->grab().toImage();
  const QRect region = QRect(tip->mapTo(w, QPoint(0, 0)), tip->size()).adjusted(2, 2, -2, -2);
  EXPECT_GE(testsupport::MeasureTextContrast(shot, region).ratio, 4.5);
}

// The title picture lies under the page pictures: docked at the desk's smallest size the
// page pictures cover the title's place, and none of the title shows in the gaps around
// them; in a page wide enough for both, the title shows clear of them.
TEST(SampleData, TheTitleShowsOnlyWhereNoPagePictureCoversIt) {
  TCalculator calc;
  QWidget page;
  QWidget* window = calc.Show();
  common::EmbedForm(window, &page);
  for (const int width : {792, 1300}) {
    SCOPED_TRACE(width);
    page.resize(width, 528);
    page.show();
    ProcessEvents();
    window->setFocus();  // no picture bears the focus mark
    auto* bar = window->findChild<QWidget*>("pnNav");
    auto* title = window->findChild<QWidget*>("imgpngtitle");
    ASSERT_TRUE(bar && title);
    const QList<QLabel*> pictures = bar->findChildren<QLabel*>(QRegularExpression("^img(?!pngtitle|back)"));
    ASSERT_EQ(pictures.size(), 7);
    bool covered = false;
    for (QLabel* p : pictures) covered = covered || p->geometry().intersects(title->geometry());
    EXPECT_EQ(title->isVisible(), !covered);
    EXPECT_EQ(covered, width == 792);
    // The columns at the pictures' sides, outside their frames, show the bar's own
    // background: the column at its left edge, before the first picture, at each height.
    const QImage shot = bar->grab().toImage();
    int differing = 0;
    for (QLabel* p : pictures)
      for (const int dx : {0, 1, 116, 117})
        for (int y = p->y(); y < std::min(p->y() + p->height(), shot.height()); ++y)
          if (p->x() + dx >= 0 && p->x() + dx < shot.width())
            differing += shot.pixel(p->x() + dx, y) != shot.pixel(3, y);
    EXPECT_EQ(differing, 0) << "something shows between the page pictures";
  }
}

}  // namespace
}  // namespace zazevu_test
