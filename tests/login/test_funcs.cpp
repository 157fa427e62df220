// The login plug-in's routines: the e-mail check, colours and gradients, its folders, the
// remembered-user file, the service settings file and the online login and registration.
#include <sys/stat.h>

#include <QImage>
#include <QPainter>
#include <filesystem>

#include "common/textcodec.h"
#include "common/xmldoc.h"
#include "fixture.h"
#include "loginfuncs.h"

using namespace portway;
using namespace logintest;

namespace {

namespace fs = std::filesystem;

// IsEmailAddress looks for an address anywhere in the text rather than matching the whole string.
// The cases show the rules: word characters, dots, hyphens and plus signs before the '@'; after
// it, labels that are not empty, joined by dots, with at least one dot. Upper case letters are
// accepted.
TEST(EmailAddress, IsFoundAnywhereInTheText) {
  const struct {
    const char* text;
    bool address;
  } cases[] = {
      {"a@b.cn", true},
      {"john.smith@mail.example.com", true},
      {"a-b+c.d@e-f.g.hi", true},
      {"first_last@x_y.z9", true},
      {"A@B.CN", true},
      {"name: bob@x.cn, please", true},  // not anchored at either end
      {"\xE5\xBC\xA0"
       "bob@x.cn"
       "\xE7\x9A\x84",
       true},
      {"a..b@c.d", true},  // "b@c.d" is one
      {"x y@z.cn", true},
      {"ab@cd", false},
      {"@b.cn", false},
      {"a@.cn", false},
      {"a@b.", false},
      {"a@b..c", false},
      {"n\xC3\xA9@x.cn", false},  // a letter outside ASCII is no word character
      {"", false},
      {"plain text", false},
  };
  // Each case's text is streamed after the check, so a failure names the input that broke.
  for (const auto& c : cases) EXPECT_EQ(IsEmailAddress(c.text), c.address) << c.text;

  // 5000 repeats of "a." give a 10000-character run of dotted labels with many places an address
  // could start.
  std::string nearMiss;
  for (int i = 0; i < 5000; ++i) nearMiss += "a.";
  // The long run ending in a bare '@' has no domain, so it must be rejected.
  EXPECT_FALSE(IsEmailAddress(nearMiss + "@"));
  // The same run with a full address after it must still be found.
  EXPECT_TRUE(IsEmailAddress(nearMiss + "a@b.cn"));
}

TEST(Colours, SplitAndGradients) {
  int r = 0, g = 0, b = 0;
  // A colour built from three channels splits back into the same three values.
  SplitColour(RGBColour(208, 232, 255), r, g, b);
  EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{208, 232, 255}));
  // The packed value keeps red in the lowest byte: 0x00030201 splits into red 1, green 2, blue 3.
  SplitColour(0x00030201, r, g, b);
  EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{1, 2, 3}));
  // A system colour is resolved first (button face).
  const QColor face = surface::ColorToQColor(static_cast<TColor>(0x8000000F));
  SplitColour(static_cast<TColor>(0x8000000F), r, g, b);
  EXPECT_EQ(QColor(r, g, b), face);

  // Direction 0 runs the gradient along x and direction 1 along y; the samples below swap their
  // axes to match.
  for (int direction : {0, 1}) {
    SCOPED_TRACE(direction);
    // The image starts black, so any pixel the fill does not touch stays exactly black.
    QImage img(100, 100, QImage::Format_RGB32);
    img.fill(Qt::black);
    {
      QPainter p(&img);
      // QRect(10, 10, 80, 80) covers pixels 10 to 89 on both axes, so the fill runs from red at
      // one edge to blue at the other.
      GradientFillRect(p, QRect(10, 10, 80, 80), RGBColour(255, 0, 0), RGBColour(0, 0, 255), direction);
    }
    // first and last are taken at the two ends of the rectangle along the gradient, in the middle
    // of the cross axis.
    const QColor first = direction == 0 ? img.pixelColor(10, 50) : img.pixelColor(50, 10);
    const QColor last = direction == 0 ? img.pixelColor(89, 50) : img.pixelColor(50, 89);
    // across sits halfway along the gradient but only two pixels in from the cross edge, so it
    // should be the mid colour too.
    const QColor across = direction == 0 ? img.pixelColor(50, 12) : img.pixelColor(12, 50);
    EXPECT_GT(first.red(), 245);
    EXPECT_LT(first.blue(), 10);
    EXPECT_LT(last.red(), 10);
    EXPECT_GT(last.blue(), 245);
    // Halfway from 255 to 0 is about 127; a tolerance of 6 allows for how the steps are rounded.
    EXPECT_NEAR(across.red(), 127, 6) << "the colour changes along the direction only";
    // (9, 9) is one pixel before the rectangle and (90, 90) one past it, since 10 + 80 = 90.
    EXPECT_EQ(img.pixelColor(9, 9), QColor(Qt::black)) << "nothing outside the rectangle";
    EXPECT_EQ(img.pixelColor(90, 90), QColor(Qt::black));
  }
}

// "yyyy-MM-dd hh:mm".
bool IsLoginTime(const std::string& text) {
  // Sixteen characters is exactly the length of "yyyy-MM-dd hh:mm".
  if (text.size() != 16) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Positions 4 and 7 hold '-', 10 holds a space and 13 holds ':'; '9' marks every other
    // position as a digit slot.
    const char expected = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 ? ':' : '9';
    // The cast to unsigned char keeps std::isdigit defined for bytes above 127.
    if (expected == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != expected) return false;
  }
  return true;
}

// Reads the remembered-user file back through the XML wrapper, so the tests check what was stored
// and not how the bytes happen to be laid out.
class Funcs : public TLoginFixture {
 protected:
  // (name, login time) of the remembered users in file order, and the last user.
  struct TUsers {
    std::vector<std::pair<std::string, std::string>> list;
    std::string last;
  };
  // Every child of UserList is taken as a user whatever its element name, so files that spell the
  // elements in other cases are read too.
  TUsers Users() const {
    TUsers out;
    const common::TXmlDocument doc = common::TXmlDocument::Parse(UserFile());
    for (const common::TXmlElement& user : doc.Root().FirstChild("UserList").Children())
      out.list.emplace_back(user.FirstChild("Name").Text(), user.FirstChild("LoginTime").Text());
    // The last user is the Name inside LastUser, read separately from the list.
    out.last = doc.Root().FirstChild("LastUser").FirstChild("Name").Text();
    return out;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& [name, time] : Users().list) out.push_back(name);
    return out;
  }
  // Writes raw bytes, so a test can plant any encoding, declaration or broken content before
  // calling the plug-in.
  void WriteUserFile(const std::string& bytes) const { app.Write("Plugins/Login/Portway.xml", bytes); }
  // The names are sorted so the comparison does not depend on directory order; the tests use it to
  // see that no temporary or moved-aside file is left.
  std::vector<std::string> LoginFolder() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(app.Path() + "Plugins/Login")) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Funcs, FoldersExistOrAreEmpty) {
  // A folder that exists is returned with a trailing slash.
  EXPECT_EQ(GetLoginPath(), app.Path() + "Plugins/Login/");
  // The login folder exists here, but its Pictures subfolder does not yet, so the pictures path is
  // empty.
  EXPECT_EQ(GetLoginPicturesPath(), "") << "no pictures folder";
  fs::create_directories(app.Path() + "Plugins/Login/Pictures");
  EXPECT_EQ(GetLoginPicturesPath(), app.Path() + "Plugins/Login/Pictures/");
  // Removing the whole Plugins tree leaves both lookups empty.
  fs::remove_all(app.Path() + "Plugins");
  EXPECT_EQ(GetLoginPath(), "");
  EXPECT_EQ(GetLoginPicturesPath(), "");
  // Another spelling of the folders on disk is found.
  fs::create_directories(app.Path() + "plugins/LOGIN");
  // The folder names are matched without regard to case, and the path returned keeps the spelling
  // found on disk.
  EXPECT_EQ(GetLoginPath(), app.Path() + "plugins/LOGIN/");
}

TEST_F(Funcs, ANewFileIsGb2312WithTheListBeforeTheLastUser) {
  // With no file there is no last user.
  EXPECT_EQ(GetLastUser(), "");
  RememberUser("");
  EXPECT_FALSE(app.Exists("Plugins/Login/Portway.xml")) << "an empty name is not remembered";

  RememberUser("\xE5\xBC\xA0\xE4\xB8\x89");  // 张三
  const std::string bytes = UserFile();
  // A new file gets a GB2312 declaration, CRLF line ends and two-space indents, with the list
  // first.
  EXPECT_TRUE(bytes.starts_with("<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<Root>\r\n  <UserList>\r\n")) << bytes;
  // The name is looked for in its converted bytes, because the file is written in the ANSI code
  // page and not in UTF-8.
  EXPECT_NE(bytes.find(common::ToGbk("<Name>\xE5\xBC\xA0\xE4\xB8\x89</Name>")), std::string::npos)
      << "written in the ANSI code page";
  EXPECT_LT(bytes.find("<UserList>"), bytes.find("<LastUser>"));
  // Each new entry gets an empty PicPath element.
  EXPECT_NE(bytes.find("<PicPath/>"), std::string::npos);

  const TUsers users = Users();
  ASSERT_EQ(users.list.size(), 1u);
  EXPECT_EQ(users.list[0].first, "\xE5\xBC\xA0\xE4\xB8\x89");
  EXPECT_TRUE(IsLoginTime(users.list[0].second)) << users.list[0].second;
  EXPECT_EQ(users.last, "\xE5\xBC\xA0\xE4\xB8\x89");
  EXPECT_EQ(GetLastUser(), "\xE5\xBC\xA0\xE4\xB8\x89");

  struct stat st {};
  ASSERT_EQ(::stat((app.Path() + "Plugins/Login/Portway.xml").c_str(), &st), 0);
  // Only the owner's read and write bits are set: mode 0600 once the type bits are masked off.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "readable by the user only";
  EXPECT_EQ(LoginFolder(), std::vector<std::string>{"Portway.xml"}) << "no temporary file is left";
}

TEST_F(Funcs, NewestFirstEachNameOnceWithoutLimit) {
  RememberUser("a");
  RememberUser("b");
  RememberUser("a");
  // Remembering "a" again moves it to the front without adding a second entry.
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Users().last, "a");

  // The same last user again changes nothing, not even the time.
  std::string aged = UserFile();
  for (std::size_t at = aged.find("<LoginTime>"); at != std::string::npos; at = aged.find("<LoginTime>", at + 1)) {
    ASSERT_TRUE(IsLoginTime(aged.substr(at + 11, 16)));
    aged.replace(at + 11, 16, "2001-02-03 04:05");
  }
  // The aged file is written back, and its bytes become the baseline.
  WriteUserFile(aged);
  const std::string before = UserFile();
  RememberUser("a");
  // "a" is both the last user and first in the list, so the file stays byte for byte the same.
  EXPECT_EQ(UserFile(), before);

  // After thirty more names the list holds 2 + 30 = 32 entries: nothing is dropped, the newest is
  // first and the oldest is last.
  for (int i = 0; i < 30; ++i) RememberUser("user" + std::to_string(i));
  const std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 32u);
  EXPECT_EQ(names.front(), "user29");
  EXPECT_EQ(names.back(), "b");
}

TEST_F(Funcs, ACapitalisedLastUserStillMovesToTheFront) {
  // Bob is already the last user here, but he is second in the list, so the file has to change.
  WriteUserFile(
      "<?xml version=\"1.0\" encoding=\"gb2312\"?><Root><UserList>"
      "<User><Name>alice</Name><LoginTime>2001-01-01 00:00</LoginTime><PicPath/></User>"
      "<User><Name>Bob</Name><LoginTime>2001-01-01 00:00</LoginTime><PicPath/></User>"
      "</UserList><LastUser><Name>Bob</Name></LastUser></Root>");
  RememberUser("Bob");
  const TUsers users = Users();
  ASSERT_EQ(users.list.size(), 2u);
  EXPECT_EQ(users.list[0].first, "Bob");
  // Moving him to the front also gives him a new login time.
  EXPECT_NE(users.list[0].second, "2001-01-01 00:00") << "a new login time";
  // The other entry keeps both its name and its old time.
  EXPECT_EQ(users.list[1], (std::pair<std::string, std::string>{"alice", "2001-01-01 00:00"}));
  // Only the first entry of a name is taken out.
  WriteUserFile(
      "<Root><UserList><User><Name>x</Name></User><User><Name>y</Name></User><User><Name>x</Name></User>"
      "</UserList></Root>");
  RememberUser("y");
  // With "x" listed twice, "y" moves to the front and both copies of "x" stay.
  EXPECT_EQ(Names(), (std::vector<std::string>{"y", "x", "x"}));
}

TEST_F(Funcs, AnExistingFileKeepsItsEncodingAndEverythingElse) {
  const std::string zhang = "\xE5\xBC\xA0\xE4\xB8\x89";  // 张三
  // The body carries an attribute on the root, an extra element and an id on the user, so the test
  // can check that a rewrite keeps everything it does not manage.
  const std::string body = "<Root app=\"desk\"><Extra k=\"1\">keep " + zhang +
                           "</Extra><UserList><User id=\"7\"><Name>" + zhang +
                           "</Name><LoginTime>2001-01-01 00:00</LoginTime><PicPath/></User></UserList>"
                           "<LastUser><Name>" +
                           zhang + "</Name></LastUser></Root>";
  const struct {
    const char* label;
    std::string bytes;
    std::string head;  // how the rewritten file starts
    bool gb;           // its text in the ANSI code page
  } cases[] = {
      {"gb2312", "<?xml version=\"1.0\" encoding=\"gb2312\"?>" + common::ToGbk(body),
       "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n", true},
      {"utf-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + body, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n",
       false},
      {"no declaration", body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", false},
      {"byte-order mark", "\xEF\xBB\xBF" + body, "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case replaces the whole file, so the cases do not depend on one another.
    WriteUserFile(c.bytes);
    RememberUser("bob");
    const std::string bytes = UserFile();
    EXPECT_TRUE(bytes.starts_with(c.head)) << bytes;
    const std::string expectedName = "<Name>" + zhang + "</Name>";
    // The stored name must be in the file's own encoding: converted bytes for GB2312 and plain
    // UTF-8 bytes otherwise.
    EXPECT_NE(bytes.find(c.gb ? common::ToGbk(expectedName) : expectedName), std::string::npos);
    // The new user goes first and the old one follows, read back as UTF-8 in every case.
    EXPECT_EQ(Names(), (std::vector<std::string>{"bob", zhang}));
    EXPECT_EQ(Users().last, "bob");
    const common::TXmlDocument doc = common::TXmlDocument::Parse(bytes);
    EXPECT_EQ(doc.Root().Attribute("app"), "desk");
    EXPECT_EQ(doc.Root().FirstChild("Extra").Text(), "keep " + zhang);
    // The original user is at index 1 because the new one was put in front of it.
    EXPECT_EQ(doc.Root().FirstChild("UserList").Children()[1].Attribute("id"), "7");
  }
}

TEST_F(Funcs, FilesWithoutListOrLastUser) {
  // Without a list nothing is written, not even the last user.
  const std::string noList = "<Root><LastUser><Name>x</Name></LastUser></Root>";
  WriteUserFile(noList);
  RememberUser("bob");
  // The file is left untouched byte for byte.
  EXPECT_EQ(UserFile(), noList);

  // Without a last user none is added; element names are read in any case.
  WriteUserFile("<root><userlist><USER><Name>x</Name></USER></userlist></root>");
  RememberUser("bob");
  // Element names in any case are found, and the new name goes to the front of that list.
  EXPECT_EQ(Names(), (std::vector<std::string>{"bob", "x"}));
  // No LastUser element is made when the file has none.
  EXPECT_EQ(UserFile().find("LastUser"), std::string::npos);
  EXPECT_EQ(GetLastUser(), "");

  // A last user without a name gets one.
  WriteUserFile("<Root><UserList/><lastuser/></Root>");
  RememberUser("bob");
  // An empty lastuser element is filled with a Name.
  EXPECT_EQ(GetLastUser(), "bob");
}

TEST_F(Funcs, AnUnreadableFileIsMovedAsideAndStartedAnew) {
  WriteUserFile("<Root><UserList><User><Name>x");
  // Merely reading the last user from a truncated file moves it aside and answers an empty name.
  EXPECT_EQ(GetLastUser(), "");
  // The moved file keeps the exact bytes it had.
  EXPECT_EQ(app.Read("Plugins/Login/Portway.xml.bad"), "<Root><UserList><User><Name>x");
  EXPECT_FALSE(app.Exists("Plugins/Login/Portway.xml"));

  WriteUserFile("not xml at all");
  // Remembering a user after the move starts a new file that holds only that user.
  RememberUser("bob");
  EXPECT_EQ(Names(), std::vector<std::string>{"bob"});
  // The moved-aside copy is replaced by the latest unreadable file.
  EXPECT_EQ(app.Read("Plugins/Login/Portway.xml.bad"), "not xml at all");
  EXPECT_FALSE(fs::is_empty(app.Path() + "Log")) << "the move is logged";

  // A list the document wrapper reads but cannot write back is no use either.
  const std::string odd = "<Root><UserList><User :x=\"1\"><Name>a</Name></User></UserList></Root>";
  WriteUserFile(odd);
  RememberUser("carl");
  EXPECT_EQ(Names(), std::vector<std::string>{"carl"});
  EXPECT_EQ(app.Read("Plugins/Login/Portway.xml.bad"), odd);
}

TEST_F(Funcs, AFileThatCannotBeWrittenFailsAndLeavesNothingBehind) {
  // A directory in the file's place makes the write fail.
  fs::create_directories(app.Path() + "Plugins/Login/Portway.xml");  // a folder in its place
  // The failure comes out as an exception.
  EXPECT_THROW(RememberUser("bob"), std::exception);
  // No temporary file or moved-aside copy is left next to the directory.
  EXPECT_EQ(LoginFolder(), std::vector<std::string>{"Portway.xml"});
  EXPECT_TRUE(fs::is_directory(app.Path() + "Plugins/Login/Portway.xml"));
}

TEST_F(Funcs, SourceIdAtAnyDepth) {
  // Without a settings file the id is empty, and no exception is thrown.
  EXPECT_EQ(ReadSourceId(), "") << "no settings file";
  const struct {
    const char* children;
    const char* id;
  } cases[] = {
      {"<a><b><c><SoureId>deep</SoureId></c></b></a><soureid>later</soureid>", "deep"},
      {"<x><y/></x><SOUREID>s1</SOUREID><z><SoureId>s2</SoureId></z>", "s1"},
      {"<SourceId>spelled right</SourceId>", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    // ServiceSettings writes a settings file whose content holds the given children, so each case
    // replaces the one before it.
    ServiceSettings(c.children);
    EXPECT_EQ(ReadSourceId(), c.id) << c.children;
  }
  app.Write("Config/larkspan.xml", "<SoureId>the root itself<x/></SoureId>");
  // An id element that is itself the document's root, holding a child element, gives an empty id.
  EXPECT_EQ(ReadSourceId(), "");
}

TEST_F(Funcs, ServiceSettings) {
  const std::string file = app.Path() + "Config/larkspan.xml";
  try {
    ReadServiceSetting("forum_addr");
    ADD_FAILURE() << "no error without the file";
  } catch (const std::exception& e) {
    // The error text names the full path of the settings file that is missing.
    EXPECT_EQ(std::string(e.what()), "配置文件(" + file + ")不存在");
  }
  // The copy nested inside <x> is skipped, so the top-level FORUM_ADDR wins, matched in any case,
  // ahead of the later "second".
  ServiceSettings(
      "<x><forum_addr>nested</forum_addr></x><FORUM_ADDR>http://bbs.x.cn/a?b=1\\yuc=2\\yud=3</FORUM_ADDR>"
      "<forum_addr>second</forum_addr><changepassword_addr>http://x.cn/\\YU</changepassword_addr>");
  // Only the first lower-case "\yu" becomes '&': "\yuc=2" turns into "&c=2", and "\yud=3" stays as
  // it was.
  EXPECT_EQ(ReadServiceSetting("forum_addr"), "http://bbs.x.cn/a?b=1&c=2\\yud=3");
  // An upper-case "\YU" is not replaced.
  EXPECT_EQ(ReadServiceSetting("changepassword_addr"), "http://x.cn/\\YU") << "matched with case";
  // A setting that is absent reads as empty, not as an error.
  EXPECT_EQ(ReadServiceSetting("changeuserinfo_addr"), "");
  app.Write("Config/larkspan.xml", "<larkspan><forum_addr>");
  // A settings file that cannot be parsed throws instead of answering empty.
  EXPECT_THROW(ReadServiceSetting("forum_addr"), std::exception);
}

TEST_F(Funcs, TheSampleServiceSettingsNameWebAddresses) {
  // Loads the settings file the build ships, named by SAMPLE_SERVICE_SETTINGS.
  app.Write("Config/larkspan.xml", testsupport::ReadFile(SAMPLE_SERVICE_SETTINGS));
  for (const char* node : {"changepassword_addr", "changeuserinfo_addr", "forum_addr", "forgetpassword_addr"}) {
    const std::string address = ReadServiceSetting(node);
    EXPECT_TRUE(IsWebAddress(address)) << node << ": " << address;
    // After reading, no "\yu" is left in any address.
    EXPECT_EQ(address.find("\\yu"), std::string::npos) << node;
    // A reserved host that never resolves: a site fills in its own.
    const std::size_t host = address.find("://") + 3;
    const std::string name = address.substr(host, address.find_first_of(":/", host) - host);
    EXPECT_TRUE(name.ends_with(".invalid")) << node << ": " << address;
  }
  // The sample also carries a source id.
  EXPECT_NE(ReadSourceId(), "");
}

TEST(WebAddress, OnlyHttpAndHttps) {
  for (const char* good : {"http://x.cn/a", "HTTPS://x.cn", "https://x.cn/?back=file:///etc"})
    EXPECT_TRUE(IsWebAddress(good)) << good;
  for (const char* bad : {"", "x.cn", "file:///etc/passwd", "javascript:alert(1)", "ftp://x.cn", " http://x.cn",
                          "httpx://x.cn", "/usr/bin/xterm"})
    EXPECT_FALSE(IsWebAddress(bad)) << bad;
}

TEST_F(Funcs, OnlineLogin) {
  service->AddUser("alice", "s3cret");
  // The error starts as "stale", so the test shows that a success clears it.
  std::string error = "stale";
  EXPECT_TRUE(LoginOnline("alice", "s3cret", error));
  EXPECT_EQ(error, "");
  // A successful login sends exactly one request to the sso host's /idpSSO.
  EXPECT_EQ(service->RequestsTo(service->Hosts().sso, "/idpSSO").size(), 1u);

  EXPECT_FALSE(LoginOnline("alice", "wrong", error));
  // A wrong password fails with the service's message.
  EXPECT_EQ(error, "用户名或者密码错误。");

  // With no client at all, the login fails with its own error instead of throwing.
  UseClient(TClient::None);
  EXPECT_FALSE(LoginOnline("alice", "s3cret", error));
  EXPECT_EQ(error, "没有注册类");
}

TEST_F(Funcs, OnlineRegistration) {
  service->AddUser("alice", "s3cret");
  // The source id in the settings file is sent along with the registration.
  ServiceSettings("<reg><SoureId>desk-7</SoureId></reg>");
  std::string error = "stale";
  EXPECT_TRUE(RegisterOnline("bob", "pw1234", "bob@x.cn", error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(service->PasswordOf("bob"), "pw1234");
  const auto posts = service->RequestsTo(service->Hosts().api, "/api/portal.do");
  ASSERT_EQ(posts.size(), 1u);
  // The post carries the source id and the e-mail address as form fields.
  EXPECT_EQ(posts[0].Field("source"), "desk-7");
  EXPECT_EQ(posts[0].Field("email"), "bob@x.cn");

  // Registering a name the service already has fails, and the error says so.
  EXPECT_FALSE(RegisterOnline("alice", "pw1234", "a@x.cn", error));
  EXPECT_NE(error.find("已存在"), std::string::npos) << error;

  // A broken settings file fails the registration with its error, before anything is sent.
  service->ClearRequests();
  app.Write("Config/larkspan.xml", "<reg>");
  EXPECT_FALSE(RegisterOnline("carol", "pw1234", "c@x.cn", error));
  EXPECT_NE(error, "");
  // A broken settings file stops the registration before any request is sent.
  EXPECT_TRUE(service->Requests().empty());
}

TEST_F(Funcs, RegistrationAnsweringFalseHasNoErrorText) {
  UseClient(TClient::Scripted);
  // The first answer is a plain "false"; the second is flagged as an error carrying its text.
  Scripted().answers["register"] = {{"false"}, {"名称不可用", true}};
  std::string error = "stale";
  EXPECT_FALSE(RegisterOnline("bob", "pw1234", "b@x.cn", error));
  // A "false" answer fails the call and leaves the error empty, clearing the stale text.
  EXPECT_EQ(error, "");
  EXPECT_FALSE(RegisterOnline("bob", "pw1234", "b@x.cn", error));
  // The flagged answer's text becomes the error.
  EXPECT_EQ(error, "名称不可用");
  ASSERT_EQ(Scripted().calls.size(), 2u);
  // The client receives the name, the password, the source and the e-mail, in that order.
  EXPECT_EQ(Scripted().calls[0].args, (std::vector<std::string>{"bob", "pw1234", "", "b@x.cn"}))
      << "no settings file: an empty source";
}

}  // namespace
