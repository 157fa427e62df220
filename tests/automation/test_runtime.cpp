// The runtime without registry: variants, identifiers, errors and late-bound calls into an
// object defined here.
#include <gtest/gtest.h>

#include <functional>

#include "automation/object.h"
#include "automation/server.h"

using namespace automation;

namespace {

// --- variants -------------------------------------------------------------------------

struct Conversion {
  // One row of ConvertsLikeAutomation: convert is applied to value. While failure stays S_OK the
  // result must equal expected; otherwise convert must throw an Error with that code, and expected
  // is unused.
  const char* label;
  Variant value;
  std::function<Variant(const Variant&)> convert;
  Variant expected;        // when no failure is expected
  HRESULT failure = S_OK;  // the code of the expected Error
};

// Each wrapper puts a To* result back into a Variant, so every row has the same function type and
// compares Variants.
Variant AsInt(const Variant& v) { return v.ToInt(); }
Variant AsText(const Variant& v) { return v.ToText(); }
Variant AsBool(const Variant& v) { return v.ToBool(); }
Variant AsDouble(const Variant& v) { return v.ToDouble(); }

TEST(Variant, ConvertsLikeAutomation) {
  // Worked rows: true becomes -1 and false 0. Halves round to even, so 2.5 gives 2, 3.5 gives 4,
  // -2.5 gives -2 and the text "1.5" gives 2. 1.5e10 is above 2,147,483,647 and overflows. Numeric
  // text is true when nonzero, and "yes" is refused. Null, Nothing, bytes and Missing convert to
  // nothing.
  const Conversion cases[] = {
      {"true as number", true, AsInt, -1},
      {"false as number", false, AsInt, 0},
      {"true as text", true, AsText, "True"},
      {"false as text", false, AsText, "False"},
      {"empty as number", Variant(), AsInt, 0},
      {"empty as text", Variant(), AsText, ""},
      {"empty as Boolean", Variant(), AsBool, false},
      {"integer as text", 42, AsText, "42"},
      {"negative integer as text", -7, AsText, "-7"},
      {"double as text", 0.1, AsText, "0.1"},
      {"whole double as text", 2.0, AsText, "2"},
      {"half rounds to even (down)", 2.5, AsInt, 2},
      {"half rounds to even (up)", 3.5, AsInt, 4},
      {"negative half rounds to even", -2.5, AsInt, -2},
      {"double too large for 32 bits", 1.5e10, AsInt, {}, DISP_E_OVERFLOW},
      {"text with blanks as number", " 12 ", AsInt, 12},
      {"text with a sign", "+5", AsInt, 5},
      {"text fraction as number", "1.5", AsInt, 2},
      {"text exponent as double", "1e3", AsDouble, 1000.0},
      {"text that is no number", "abc", AsInt, {}, DISP_E_TYPEMISMATCH},
      {"empty text as number", "", AsInt, {}, DISP_E_TYPEMISMATCH},
      {"text with trailing garbage", "12x", AsInt, {}, DISP_E_TYPEMISMATCH},
      {"text TRUE as Boolean", "TRUE", AsBool, true},
      {"text false as Boolean", "false", AsBool, false},
      {"text 0 as Boolean", "0", AsBool, false},
      {"text 2 as Boolean", "2", AsBool, true},
      {"text yes as Boolean", "yes", AsBool, {}, DISP_E_TYPEMISMATCH},
      {"integer as Boolean", 3, AsBool, true},
      {"null as text", Variant::Null(), AsText, {}, DISP_E_TYPEMISMATCH},
      {"null as number", Variant::Null(), AsInt, {}, DISP_E_TYPEMISMATCH},
      {"object as text", Variant::Nothing(), AsText, {}, DISP_E_TYPEMISMATCH},
      {"bytes as text", Variant::Bytes({1, 2}), AsText, {}, DISP_E_TYPEMISMATCH},
      {"missing as number", Variant::Missing(), AsInt, {}, DISP_E_TYPEMISMATCH},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE labels any failure in this pass with the row's label. ADD_FAILURE, unlike FAIL,
    // lets the loop continue to the remaining rows.
    SCOPED_TRACE(c.label);
    if (c.failure == S_OK) {
      EXPECT_EQ(c.convert(c.value), c.expected);
    } else {
      try {
        c.convert(c.value);
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_EQ(e.Code(), c.failure);
      }
    }
  }
}

TEST(Variant, WideIntegersBecomeDoublesWhenTheyDoNotFit) {
  // A 64-bit value that fits in 32 bits stays Int. 5,000,000,000 exceeds 2,147,483,647, so it is
  // stored as the Double 5e9, which is exact.
  EXPECT_EQ(Variant(std::int64_t{7}).Type(), VarType::Int);
  Variant big(std::int64_t{5'000'000'000});
  EXPECT_EQ(big.Type(), VarType::Double);
  EXPECT_EQ(big.ToDouble(), 5e9);
}

TEST(Variant, ByteArraysKnowWhetherTheyWereDimensioned) {
  Variant never = Variant::UndimensionedBytes();
  EXPECT_TRUE(never.IsBytes());
  EXPECT_FALSE(never.ToBytes().dimensioned);
  Variant empty = Variant::Bytes({});
  EXPECT_TRUE(empty.ToBytes().dimensioned);
  EXPECT_TRUE(empty.ToBytes().bytes.empty());
  EXPECT_EQ(Variant::Bytes({0, 255}).ToBytes().bytes, (std::vector<std::uint8_t>{0, 255}));
  // Both byte arrays hold no bytes, yet they compare unequal, so == also compares the dimensioned
  // flag.
  EXPECT_FALSE(never == empty);
}

TEST(Variant, ReferencesReadAndWriteTheCallersVariable) {
  Variant target = "before";
  Variant ref = Variant::Ref(target);
  EXPECT_TRUE(ref.IsByRef());
  // IsByRef reports the reference, while ValueType reports the type of the referred value, Text
  // here.
  EXPECT_EQ(ref.ValueType(), VarType::Text);
  EXPECT_EQ(ref.ToText(), "before");
  ref.Deref() = 5;
  EXPECT_EQ(target, Variant(5));
  Variant refToRef = Variant::Ref(ref);  // still refers to the variable itself
  refToRef.Deref() = "after";
  // The write through refToRef reaches target, not the ref variable.
  EXPECT_EQ(target.ToText(), "after");
}

TEST(Variant, NothingIsAnObjectReferenceToNoObject) {
  Variant nothing = Variant::Nothing();
  EXPECT_TRUE(nothing.IsObject());
  EXPECT_TRUE(nothing.IsNothing());
  // Nothing is an object-typed value with no object, which is distinct from the Empty of
  // Variant(). ToObject gives an Object that tests false.
  EXPECT_FALSE(Variant().IsNothing());
  EXPECT_FALSE(nothing.ToObject());
}

// --- identifiers and errors -----------------------------------------------------------

TEST(Guid, ParsesAndFormats) {
  constexpr Guid g = GuidOf("{5C1C1C32-E8CA-4269-AEF5-D5C083BE0D8C}");
  // data1 is the first eight hex digits, and data2 and data3 are the next two groups. data4 holds
  // the last sixteen digits as eight bytes, so data4[0] comes from "AE" and data4[7] from "8C".
  EXPECT_EQ(g.data1, 0x5C1C1C32u);
  EXPECT_EQ(g.data2, 0xE8CA);
  EXPECT_EQ(g.data3, 0x4269);
  EXPECT_EQ(g.data4[0], 0xAE);
  EXPECT_EQ(g.data4[7], 0x8C);
  EXPECT_EQ(g.ToString(), "{5C1C1C32-E8CA-4269-AEF5-D5C083BE0D8C}");
  // Parse also accepts lower case and no braces. Each bad form below yields a value that tests
  // false: empty text, a missing closing brace, no hyphens, a non-hex digit and parentheses.
  EXPECT_EQ(Guid::Parse("5c1c1c32-e8ca-4269-aef5-d5c083be0d8c"), g);
  for (const char* bad : {"", "{5C1C1C32-E8CA-4269-AEF5-D5C083BE0D8C", "5C1C1C32E8CA4269AEF5D5C083BE0D8C",
                          "{5C1C1C32-E8CA-4269-AEF5-D5C083BE0D8G}", "(5C1C1C32-E8CA-4269-AEF5-D5C083BE0D8C)"})
    EXPECT_FALSE(Guid::Parse(bad)) << bad;
}

TEST(Error, CarriesNumberSourceAndDescription) {
  Error e = Error::Raise(5, "Webrelay.LarkspanApi.loginIDP", "登录失败");
  // Error::Raise puts the number into the code as 0x800A0000 + 5. what() returns the description.
  EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x800A0005u);
  EXPECT_EQ(e.Number(), 5);
  EXPECT_EQ(e.Source(), "Webrelay.LarkspanApi.loginIDP");
  EXPECT_EQ(e.Description(), "登录失败");
  EXPECT_STREQ(e.what(), "登录失败");

  Error platform(REGDB_E_CLASSNOTREG);
  // An Error built from a bare HRESULT keeps the whole HRESULT as its Number, and its description
  // comes from MessageOf.
  EXPECT_EQ(platform.Number(), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(platform.Description(), "没有注册类");
  EXPECT_EQ(platform.Description(), MessageOf(REGDB_E_CLASSNOTREG));
}

// --- late-bound calls into an object of this program ----------------------------------

class Sample final : public ServerObject<Sample> {
 public:
  explicit Sample(Module* module) : ServerObject(module) {}

  static const std::vector<Member>& Members() {
    // Each entry gives a name, a dispatch id, flags, the parameters and the handler. Value has
    // DISPID_VALUE, so Item and SetItem reach it. Size is get-only, so a put is refused. Join's
    // Separator defaults to ",", while Last has no default and can stay missing.
    static const std::vector<Member> members = {
        {{"Value", DISPID_VALUE, kMethod | kGet | kPut, {Optional("Index", ParamType::Int, false, Variant(0))}},
         &Sample::Value},
        {{"Join",
          1,
          kMethod,
          {In("First", ParamType::Text), Optional("Separator", ParamType::Text, false, Variant(",")),
           Optional("Last", ParamType::Text)}},
         &Sample::Join},
        {{"Rename", 2, kMethod, {InOut("Name", ParamType::Text)}}, &Sample::Rename},
        {{"Raise", 3, kMethod, {In("Number", ParamType::Int)}}, &Sample::Raise},
        {{"Plain", 4, kMethod, {}}, &Sample::Plain},
        {{"Size", 5, kGet, {}}, &Sample::Size},
    };
    return members;
  }

 private:
  Variant Value(CallArgs& a) {
    // The index defaults to 0. Both get and put grow values_ to at least i + 1 entries, so reading
    // past the end also lengthens it and changes Size.
    std::size_t i = static_cast<std::size_t>(a.Int(0));
    if (i >= values_.size()) values_.resize(i + 1);
    if (a.IsPut()) {
      values_[i] = a.Value();
      return {};
    }
    return values_[i];
  }
  // When Last is missing, "?" is appended. When Separator is left out, Text(1) gives its default
  // ",".
  Variant Join(CallArgs& a) { return a.Text(0) + a.Text(1) + (a.IsMissing(2) ? "?" : a.Text(2)); }
  Variant Rename(CallArgs& a) {
    std::string old = a.Text(0);
    // Set writes the new text into argument 0. When that argument was passed by reference, the
    // caller's variable receives it, while the old text is returned.
    a.Set(0, "new-" + old);
    return old;
  }
  Variant Raise(CallArgs& a) { throw Error::Raise(a.Int(0), "Sample.Raise", "出错了"); }
  // A plain std::runtime_error reaches the caller as E_FAIL with "plain" as its description, as
  // ServerErrorsReach… shows.
  Variant Plain(CallArgs&) { throw std::runtime_error("plain"); }
  Variant Size(CallArgs&) { return static_cast<std::int32_t>(values_.size()); }

  std::vector<Variant> values_;
};

class LateBound : public ::testing::Test {
 protected:
  Module module;
  // module is declared first, so it is built before obj and destroyed after it. Constructing obj
  // makes the module's count 1.
  Object obj{ComPtr<IDispatch>(MakeObject<Sample>(&module))};
};

TEST_F(LateBound, NamesMatchWithoutRegardToCase) {
  for (const char* name : {"Join", "join", "JOIN", "jOiN"}) EXPECT_EQ(obj.Call(name, "a", "+", "b"), Variant("a+b"));
}

TEST_F(LateBound, UnknownNameIsRefused) {
  try {
    obj.Call("Joins", "a");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Code(), DISP_E_UNKNOWNNAME);
  }
  DispId id = 99;
  // id is preset to 99 to show that a failed GetIDOfName overwrites it with DISPID_UNKNOWN. An
  // empty name is refused.
  EXPECT_EQ(obj.Get()->GetIDOfName("", &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
}

TEST_F(LateBound, OptionalArgumentsTakeTheirDefaultOrStayMissing) {
  // "a,?" comes from the default "," plus "?" for the missing Last. An explicit Missing in the
  // middle also takes the default, which gives "a,z".
  EXPECT_EQ(obj.Call("Join", "a"), Variant("a,?"));                           // both left out
  EXPECT_EQ(obj.Call("Join", "a", Variant::Missing(), "z"), Variant("a,z"));  // skipped in the middle
  EXPECT_EQ(obj.Call("Join", "a", "-"), Variant("a-?"));
  EXPECT_EQ(obj.Call("Join", 1, 2, 3), Variant("123"));  // converted to text
}

TEST_F(LateBound, ArgumentCountAndTypesAreChecked) {
  struct Case {
    const char* label;
    std::function<void()> call;
    HRESULT code;
  } cases[] = {
      {"required argument left out", [&] { obj.Call("Join"); }, DISP_E_PARAMNOTOPTIONAL},
      {"required argument missing", [&] { obj.Call("Join", Variant::Missing()); }, DISP_E_PARAMNOTOPTIONAL},
      {"too many arguments", [&] { obj.Call("Join", "a", "b", "c", "d"); }, DISP_E_BADPARAMCOUNT},
      {"argument of the wrong type", [&] { obj.Call("Raise", "five"); }, DISP_E_TYPEMISMATCH},
      {"write to a read-only property", [&] { obj.Put("Size", 3); }, DISP_E_MEMBERNOTFOUND},
      {"method called as property put", [&] { obj.Put("Join", "x"); }, DISP_E_MEMBERNOTFOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.Code(), c.code);
    }
  }
}

TEST_F(LateBound, ByReferenceArgumentsWriteBack) {
  Variant name = "x";
  EXPECT_EQ(obj.Call("Rename", Ref(name)), Variant("x"));
  EXPECT_EQ(name, Variant("new-x"));

  std::string text = "y";
  EXPECT_EQ(obj.Call("rename", Ref(text)), Variant("y"));
  EXPECT_EQ(text, "new-y");

  std::string byValue = "z";
  obj.Call("Rename", byValue);
  EXPECT_EQ(byValue, "z");  // a by-value argument is the callee's own copy

  // The number 7 is converted to text "7" on the way in. The text "new-7" is then written back, so
  // the variable changes type.
  Variant number = 7;  // a reference to a number receives text, as the parameter is text
  obj.Call("Rename", Ref(number));
  EXPECT_EQ(number, Variant("new-7"));
}

TEST_F(LateBound, PropertiesAndTheDefaultMember) {
  // SetItem(2, …) reaches Value with index 2 and grows values_ to three entries, so Size reads 3.
  // The put without an index writes index 0.
  obj.SetItem(2, "two");
  EXPECT_EQ(obj.Item(2), Variant("two"));
  EXPECT_EQ(obj.Get("Size"), Variant(3));
  obj.Put("Value", "zero");  // the index left out takes its default
  EXPECT_EQ(obj.Get("value"), Variant("zero"));
  EXPECT_EQ(obj.Call("Value", 2), Variant("two"));
}

TEST_F(LateBound, ServerErrorsReachTheCallerWithNumberSourceAndDescription) {
  try {
    obj.Call("Raise", 5);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x800A0005u);
    EXPECT_EQ(e.Number(), 5);
    EXPECT_EQ(e.Source(), "Sample.Raise");
    EXPECT_EQ(e.Description(), "出错了");
  }
  try {
    obj.Call("Plain");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Code(), E_FAIL);
    EXPECT_EQ(e.Description(), "plain");
  }
  // Through the raw interface the error arrives in the exception record.
  DispId id;
  // Through raw Invoke, the thrown Error becomes DISP_E_EXCEPTION plus the filled record. 91 is
  // 0x5B, so the code is 0x800A005B.
  ASSERT_EQ(obj.Get()->GetIDOfName("raise", &id), S_OK);
  std::vector<Variant> args{91};
  ExcepInfo excep;
  EXPECT_EQ(obj.Get()->Invoke(id, DISPATCH_METHOD, args, nullptr, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(static_cast<std::uint32_t>(excep.code), 0x800A005Bu);
  EXPECT_EQ(excep.source, "Sample.Raise");
}

TEST_F(LateBound, CallingNoObjectIsError91) {
  // A default Object holds no object. Calling through it raises error number 91 with no server
  // involved.
  Object none;
  try {
    none.Call("Join", "a");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Number(), 91);
  }
}

TEST_F(LateBound, LifetimeIsCountedOnTheModule) {
  EXPECT_EQ(module.Count(), 1);
  {
    // The As queries and their results live in an inner scope, so they have released their
    // references before the count is checked. Only IUnknown is offered, and IClassFactory is not.
    ComPtr<IUnknown> unknown = obj.Ptr().As<IUnknown>();
    ASSERT_TRUE(unknown);
    ComPtr<IClassFactory> factory = obj.Ptr().As<IClassFactory>();
    EXPECT_FALSE(factory);
  }
  // Replacing obj releases the last reference to Sample, and the module count drops to 0.
  obj = Object();
  EXPECT_EQ(module.Count(), 0);
}

}  // namespace
