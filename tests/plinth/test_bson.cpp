/*
 * Exercises the name-keyed BSON document and its items. Setting an existing name replaces the item
 * in its slot, and reading an absent name yields an empty item without adding one. Find hands back
 * the document's own item, while Assign and copy construction give documents that change apart.
 * Every item kind is read as text, integer and float; the data-document factory stores the request
 * number under kReqCmd. The exception family is checked for its formatted message, class name,
 * location and log text.
 */
#include <gtest/gtest.h>

#include "plinth/document.h"
#include "plinth/errors.h"

#include <string>

using namespace plinth;

// Setting a name already present replaces its item even across kinds: "a" goes from string to
// double yet stays at index 0, and the double 2.5 reads back as the text "2.5".
TEST(BsonDocument, SetReplacesInPlaceAndKeepsOrder) {
  TBSONDocument doc;
  doc.SetString("a", "x");
  doc.SetInt("b", 2);
  doc.SetDouble("a", 2.5);  // replaces a, stays first
  ASSERT_EQ(doc.GetCount(), 2);
  EXPECT_EQ(doc.GetItem(0).Name(), "a");
  EXPECT_EQ(doc.GetItem(0).Kind(), TBSONKind::Double);
  EXPECT_EQ(doc.GetItem(1).Name(), "b");
  EXPECT_EQ(doc.GetString("a"), "2.5");
}

TEST(BsonDocument, AbsentNameReadsEmptyAndZero) {
  TBSONDocument doc;
  const TBSONItem& item = doc.GetValue("missing");
  EXPECT_TRUE(item.IsEmpty());
  EXPECT_EQ(item.AsString(), "");
  EXPECT_EQ(item.AsInteger(), 0);
  EXPECT_EQ(item.AsFloat(), 0.0);
  EXPECT_FALSE(doc.HasItem("missing"));
  EXPECT_EQ(doc.GetCount(), 0) << "reading must not add the name";
}

// Find returns a pointer into the document itself, so a change made through it shows in later
// reads; it is dereferenced only because the name was just set.
TEST(BsonDocument, GetValueIsTheDocumentsOwnItem) {
  TBSONDocument doc;
  doc.SetString("name", "old");
  doc.Find("name")->SetAsString("new");
  EXPECT_EQ(doc.GetString("name"), "new");
}

// Assign drops the target's own items ("old"), and the later change to a does not reach b, so b
// holds its own items rather than sharing a's.
TEST(BsonDocument, AssignMakesIndependentCopies) {
  TBSONDocument a;
  a.SetString("s", "one");
  a.SetBool("b", true);
  TBSONDocument b;
  b.SetInt("old", 1);
  b.Assign(a);
  a.Find("s")->SetAsString("changed");
  EXPECT_FALSE(b.HasItem("old"));
  EXPECT_EQ(b.GetString("s"), "one");
  EXPECT_TRUE(b.GetBool("b"));
}

// The answer starts as a copy of the 40 request items and adds k40 to k59 for 60. Replacing k0
// keeps its place, and removing k1 leaves 59 items, with k2 at index 1 and k59 at index 58. The
// request keeps all 40 in order.
TEST(BsonDocument, ManyItemsKeepOrderAndCopiesGrowApart) {
  // More items than a request usually carries, so the storage has to grow several times.
  TBSONDocument request;
  for (int i = 0; i < 40; ++i) request.SetString("k" + std::to_string(i), std::string(i, 'x'));
  request.SetInt("k3", 3);  // a replaced item keeps its place

  TBSONDocument answer(request);
  for (int i = 40; i < 60; ++i) answer.SetInt("k" + std::to_string(i), i);
  answer.SetString("k0", "answer");
  ASSERT_TRUE(answer.Remove("k1"));

  ASSERT_EQ(request.GetCount(), 40);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(request.GetItem(i).Name(), "k" + std::to_string(i));
    EXPECT_EQ(request.GetString("k" + std::to_string(i)), i == 3 ? "3" : std::string(i, 'x'));
  }
  ASSERT_EQ(answer.GetCount(), 59);
  EXPECT_EQ(answer.GetString("k0"), "answer");
  EXPECT_FALSE(answer.HasItem("k1"));
  EXPECT_EQ(answer.GetItem(1).Name(), "k2");
  EXPECT_EQ(answer.GetItem(58).Name(), "k59");
  EXPECT_EQ(answer.GetInt("k59"), 59);
}

struct ReadCase {
  const char* label;
  TBSONItem::Value value;
  const char* text;
  int32_t integer;
  double real;
};

// Reading a fraction as an integer truncates toward zero (2.5 gives 2, -2.75 gives -2), 1e12 is
// clamped to the int32 maximum 2147483647, and text from an integral double drops its zero
// fraction ("3").
TEST(BsonItem, EveryKindReadsAsTextIntegerAndFloat) {
  const ReadCase cases[] = {
      {"string number", std::string("42"), "42", 42, 42.0},
      {"string float", std::string("2.5"), "2.5", 2, 2.5},
      {"string no number", std::string("abc"), "abc", 0, 0.0},
      {"int", int32_t{-7}, "-7", -7, -7.0},
      {"integral double", 3.0, "3", 3, 3.0},
      {"double", 2.5, "2.5", 2, 2.5},
      {"double negative", -2.75, "-2.75", -2, -2.75},
      {"bool true", true, "True", 1, 1.0},
      {"bool false", false, "False", 0, 0.0},
      {"huge double", 1e12, "1000000000000", 2147483647, 1e12},
  };
  for (const auto& c : cases) {
    TBSONItem item("x", c.value);
    EXPECT_EQ(item.AsString(), c.text) << c.label;
    EXPECT_EQ(item.AsInteger(), c.integer) << c.label;
    EXPECT_DOUBLE_EQ(item.AsFloat(), c.real) << c.label;
  }
}

// SetAsString parses the text into the item's own kind instead of turning it into a string item;
// text that is no number stores 0.
TEST(BsonItem, SetAsStringKeepsTheKind) {
  TBSONIntItem i;
  i.SetAsString("12");
  EXPECT_EQ(i.Kind(), TBSONKind::Int);
  EXPECT_EQ(i.AsInteger(), 12);
  i.SetAsString("nope");
  EXPECT_EQ(i.AsInteger(), 0);
  TBSONDoubleItem d;
  d.SetAsString("0.125");
  EXPECT_EQ(d.AsFloat(), 0.125);
}

// 65535 is the largest uint16_t, so the request number is checked at the top of its range; the
// factory called without a number adds no kReqCmd item.
TEST(DataDocument, FactoryCarriesTheRequestNumber) {
  auto doc = TakeDataDocument(65535);
  EXPECT_EQ(doc->Document().GetValue(kReqCmd).Kind(), TBSONKind::Int);
  EXPECT_EQ(doc->Document().GetInt(kReqCmd), 65535);
  EXPECT_FALSE(TakeDataDocument()->Document().HasItem(kReqCmd));
}

TEST(ETaxFamily, MessageLocationAndLogText) {
  try {
    throw EUI("文件(%s)不存在！", {"a.png"}, "TPngPack.LoadFile(AFile: string)");
  } catch (const ETax& e) {
    EXPECT_STREQ(e.what(), "文件(a.png)不存在！");
    EXPECT_STREQ(e.ClassName(), "EUI");
    EXPECT_EQ(e.Location(), "TPngPack.LoadFile(AFile: string)");
    EXPECT_EQ(e.GetLogText(), "Class:EUI\r\nMsg:文件(a.png)不存在！\r\nLocation:TPngPack.LoadFile(AFile: string)");
  }
  // FormatText fills the placeholders in order from the list (%d takes "5", %s takes "x"), turns
  // %% into one percent sign and leaves a %s with no value left as it stands.
  EXPECT_EQ(FormatText("%d%% of %s, %s", {"5", "x"}), "5% of x, %s");
}
