/*
 * Checks catalogue reads from end to end, with a real folder on disk and a local HTTP server on
 * the other side. A test usually puts a cache file of known age in place, scripts the server's
 * HEAD and GET answers, and calls ReadRecipeCatalogue. It then compares the records returned, the
 * requests made, the log lines and what is left in the folder. The cache file's modification time
 * against Last-Modified decides which copy is read, so the times are set explicitly. Log sink,
 * umask, signal handler and file size limit belong to the whole process, so what a test changes
 * there is put back.
 */
#include "catalogue/recipe.h"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "catalogue/source.h"
#include "support/child_peak.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace ravlin::catalogue {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testsupport::HttpServer;
using testsupport::Ok;

// Tests derive the web's age from this: the same value means the cache is current, and one second
// more is already enough for a GET.
constexpr std::int64_t kCacheTime = 1797739200;  // Sun, 20 Dec 2026 04:00:00 GMT

// The text form of a Last-Modified header. It has whole seconds only, which is why SetModified
// writes zero nanoseconds.
std::string Date(std::int64_t unix_seconds) {
  return testsupport::HttpDate(std::chrono::system_clock::from_time_t(unix_seconds));
}

// A file that cannot be opened reads as an empty string, so a lost cache file shows up as a failed
// comparison with its expected text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary: it is flushed and closed before the function returns, so a
// SetModified that follows is not undone by a late write.
void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// A failed look-up is recorded as a test failure and gives back a zeroed struct, so the caller's
// later checks still run.
struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Sets access and modification time alike, for folders as well as files. Call it after the last
// write, which would move the time again. The ASSERT leaves only this helper, not the test that
// called it.
void SetModified(const std::string& path, std::int64_t unix_seconds) {
  timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Names come in the order readdir gives them, so sort before comparing more than one. Hidden files
// are included, which is how a leftover ".recipes.json.tmp-" file would be noticed. A folder that
// cannot be opened gives an empty list.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

const std::string kCacheDoc = R"({"cached": {"name": "from the cache"}})";
// No recipe field is called "secret", so the decoder skips it. Its absence from the cache file
// shows that the file is encoded from the records and not copied from the response.
const std::string kWebDoc =
    R"({"web": {"name": "from the web", "secret": "dropped", "versions": [{"1.0.0": {}}]}})";

// A catalogue folder in a fresh configuration directory (so nothing is
// cloned), a local catalogue server, recorded waits and captured log lines.
struct Fixture {
  testsupport::TempDir dir;
  HttpServer server;
  Settings settings;
  // The waits between attempts that the HTTP client asked for; none of them is really slept.
  std::vector<std::chrono::seconds> waits;
  // Log lines as the sink received them, each with its line end, which Logged relies on.
  std::vector<std::string> lines;

  Fixture() {
    settings.recipe_catalogue_url = server.Url("/recipes.json");
    // The catalogue folder is made below, so no clone is tried against this address.
    // CloneFailureStopsBeforeAnyRequest removes the folder and sets a base URL of its own.
    settings.repos_base_url = "http://127.0.0.1:9/tessaly";
    settings.murn_dir = dir.Path();
    settings.catalogue_dir = dir.Sub("catalogue");
    settings.recipes_json = settings.catalogue_dir + "/recipes.json";
    settings.http.sleep = [this](std::chrono::seconds s) { waits.push_back(s); };
    ::mkdir(settings.catalogue_dir.c_str(), 0755);
    // The sink and the sleep hook both hold `this`, so a Fixture has to stay where it was
    // constructed.
    base::log::SetSink([this](std::string_view line) { lines.emplace_back(line); });
    // Several tests look for debug messages, which the info level restored by the destructor would
    // keep out of `lines`.
    base::log::detail::SetLevel(base::log::Level::kDebug);
  }
  ~Fixture() {
    // The sink is taken away here, before the members are destroyed; otherwise a later log line
    // would be appended to a `lines` that is gone.
    base::log::detail::SetLevel(base::log::Level::kInfo);
    base::log::ResetSink();
  }

  void Cache(const std::string& doc = kCacheDoc) {
    // Write first, then set the time: the other way round the write would leave the file with the
    // present time.
    WriteFile(settings.recipes_json, doc);
    SetModified(settings.recipes_json, kCacheTime);
  }
  void Serve(std::int64_t last_modified, const std::string& doc = kWebDoc) {
    // HEAD and GET carry the same date, so the freshness check and the read of the document agree
    // on the web copy's age.
    server.Script("HEAD", "/recipes.json", Ok(doc, {{"Last-Modified", Date(last_modified)}}));
    server.Script("GET", "/recipes.json", Ok(doc, {{"Last-Modified", Date(last_modified)}}));
  }
  std::vector<std::string> Methods() const {
    // Comparing the whole list also proves what did not happen: a retry or an unwanted GET would
    // add an entry.
    std::vector<std::string> m;
    for (const auto& r : server.Requests()) m.push_back(r.method);
    return m;
  }
  // Whether a line at this level carries this message (either line form).
  bool Logged(std::string_view level, const std::string& message) const {
    // The coloured form shows four capitals of the level: "error" becomes "ERRO" and "debug"
    // becomes "DEBU".
    std::string upper(level.substr(0, 4));
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    for (const auto& l : lines) {
      // The plain form has to end right after the message, quoted or bare, so a longer message
      // does not match. The coloured form is looser: it accepts any message that starts with the
      // given text.
      bool plain = l.find("level=" + std::string(level) + " ") != std::string::npos &&
                   (l.find("msg=" + base::QuoteText(message) + "\n") != std::string::npos ||
                    l.find("msg=" + message + "\n") != std::string::npos);
      bool coloured =
          l.find(upper) != std::string::npos && l.find("] " + message) != std::string::npos;
      if (plain || coloured) return true;
    }
    return false;
  }
  // The error lines' messages, one per line.
  std::string ErrorText() const {
    std::string out;
    for (const auto& l : lines) {
      if (l.find("level=error") == std::string::npos && l.find("ERRO") == std::string::npos) {
        continue;
      }
      std::size_t at = l.find("msg=");
      // A plain line's message starts after "msg=", four characters on; a coloured one's after the
      // "] " that closes its prefix.
      std::string m = at != std::string::npos ? l.substr(at + 4) : l.substr(l.find("] ") + 2);
      while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
      // Only the enclosing quotes are dropped; escapes inside a quoted message stay as they were
      // logged.
      if (m.size() >= 2 && m.front() == '"') m = m.substr(1, m.size() - 2);
      out += m;
    }
    return out;
  }
  size_t ErrorLines() const {
    size_t n = 0;
    for (const auto& l : lines)
      n += l.find("level=error") != std::string::npos || l.find("ERRO") != std::string::npos;
    return n;
  }
};

// Expected values go through the same decoder as the read, so tests compare records and do not
// depend on spacing or on keys that are dropped. A document that does not decode fails the test
// and gives an empty catalogue.
RecipeCatalogue Decoded(const std::string& doc) {
  RecipeCatalogue c;
  EXPECT_TRUE(DecodeCatalogue(doc, c));
  return c;
}

TEST(ReadRecipeCatalogue, CacheAsNewAsTheWebIsReadWithoutGet) {
  Fixture f;
  f.Cache();
  f.Serve(kCacheTime);
  auto c = ReadRecipeCatalogue(f.settings);
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(*c, Decoded(kCacheDoc));
  EXPECT_EQ(f.Methods(), std::vector<std::string>{"HEAD"});
  // The file still holds the compact text the test wrote, not the encoder's indented layout, so a
  // read from the cache did not rewrite it.
  EXPECT_EQ(ReadFile(f.settings.recipes_json), kCacheDoc);
  EXPECT_TRUE(f.Logged("debug", "file system cached recipe catalogue is up-to-date"));
  EXPECT_TRUE(f.Logged(
      "debug", "read recipe catalogue from file system cache in " + f.settings.recipes_json));
  EXPECT_EQ(f.ErrorLines(), 0u);
}

TEST(ReadRecipeCatalogue, WebOneSecondNewerReplacesTheCache) {
  Fixture f;
  f.Cache();
  ::chmod(f.settings.recipes_json.c_str(), 0640);
  f.Serve(kCacheTime + 1);
  auto c = ReadRecipeCatalogue(f.settings);
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(*c, Decoded(kWebDoc));
  EXPECT_EQ(f.Methods(), (std::vector<std::string>{"HEAD", "GET"}));
  std::string written = ReadFile(f.settings.recipes_json);
  // The file is the encoder's output for the records, not the bytes the server sent.
  EXPECT_EQ(written, EncodeCatalogue(Decoded(kWebDoc)));
  EXPECT_THAT(written, Not(HasSubstr("secret")));
  struct stat st = Stat(f.settings.recipes_json);
  // The replacement takes over the old file's permissions, set to 0640 above, and not the default
  // for a new file.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Were the time still kCacheTime, the next check would find the web one second newer and fetch
  // the same document again.
  EXPECT_GT(st.st_mtim.tv_sec, kCacheTime);
  EXPECT_TRUE(f.Logged("debug", "file system cached recipe catalogue is out-of-date"));
  EXPECT_TRUE(
      f.Logged("debug", "read recipe catalogue from web at " + f.settings.recipe_catalogue_url));
  EXPECT_EQ(Entries(f.settings.catalogue_dir), std::vector<std::string>{"recipes.json"});
}

// Created 0644 less the umask: never executable, and not writable by the group
// even under a umask that allows it.
TEST(ReadRecipeCatalogue, MissingCacheIsCreatedFromTheWeb) {
  // Worked through: 0644 less 022 stays 0644, and less 077 is 0600. The 002 case is the telling
  // one, since a file created as 0666 would end up 0664, writable by the group.
  for (auto [mask, mode] : {std::pair{022u, 0644u}, {002u, 0644u}, {077u, 0600u}}) {
    SCOPED_TRACE(mask);
    Fixture f;
    f.Serve(kCacheTime);
    // The umask is the process's own, so it is put back straight after the read, before an ASSERT
    // can leave the loop.
    mode_t old_mask = ::umask(mask);
    auto c = ReadRecipeCatalogue(f.settings);
    ::umask(old_mask);
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    EXPECT_EQ(f.Methods(), (std::vector<std::string>{"HEAD", "GET"}));
    EXPECT_TRUE(f.Logged("debug", "no recipe catalogue found in file system cache"));
    EXPECT_EQ(ReadFile(f.settings.recipes_json), EncodeCatalogue(*c));
    EXPECT_EQ(Stat(f.settings.recipes_json).st_mode & 07777, mode);
  }
}

// The freshness check and the read of the document go over one connection.
TEST(ReadRecipeCatalogue, HeadAndGetShareAConnection) {
  Fixture f;
  f.Cache();
  f.Serve(kCacheTime + 1);
  auto c = ReadRecipeCatalogue(f.settings);
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(f.Methods(), (std::vector<std::string>{"HEAD", "GET"}));
  EXPECT_EQ(f.server.ConnectionCount(), 1u);
}

TEST(ReadRecipeCatalogue, UnreachableWebFallsBackToTheCache) {
  Fixture f;
  f.Cache();
  int port = testsupport::ClosedPort();
  f.settings.recipe_catalogue_url = "http://127.0.0.1:" + std::to_string(port) + "/recipes.json";
  const std::string& url = f.settings.recipe_catalogue_url;
  auto c = ReadRecipeCatalogue(f.settings);
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(*c, Decoded(kCacheDoc));
  // Five attempts have four gaps between them, hence four waits.
  EXPECT_EQ(f.waits.size(), 4u);
  // One line says why the catalogue is offline, the other that the local copy is used.
  EXPECT_EQ(f.ErrorLines(), 2u);
  EXPECT_TRUE(f.Logged("error", "catalogue offline: HEAD " + url +
                                    " giving up after 5 attempt(s): Head \"" + url +
                                    "\": dial tcp 127.0.0.1:" + std::to_string(port) +
                                    ": connect: connection refused"));
  EXPECT_TRUE(f.Logged("error", "unable to retrieve catalogue from internet, using local copy."));
  // The freshness check is called directly here to see its error, which ReadRecipeCatalogue turns
  // into log lines and a read of the cache. The kOffline mark sets it apart from errors that end
  // the read, such as a Last-Modified that is no date.
  SystemSource source(f.settings);
  auto latest = RecipeCatalogueFsIsLatest(f.settings, source);
  ASSERT_FALSE(latest);
  EXPECT_EQ(latest.error().kind, base::ErrorKind::kUnavailable);
  EXPECT_TRUE(latest.error().Is(kOffline));
  EXPECT_TRUE(latest.error().Text().starts_with("catalogue offline: HEAD " + url));

  // Without the cache file the error of reading it is returned.
  ::unlink(f.settings.recipes_json.c_str());
  auto missing = ReadRecipeCatalogue(f.settings);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(),
            "open " + f.settings.recipes_json + ": no such file or directory");
}

TEST(ReadRecipeCatalogue, NotFoundWithoutJsonLeavesTheCache) {
  Fixture f;
  f.Cache();
  f.server.Script("HEAD", "/recipes.json",
                  testsupport::Status(404, "", {{"Last-Modified", Date(kCacheTime + 60)}}));
  f.server.Script("GET", "/recipes.json", testsupport::Status(404, "<html>no such page</html>"));
  auto c = ReadRecipeCatalogue(f.settings);
  ASSERT_FALSE(c.has_value());
  // The 404 itself is not the error reported: its body is decoded like any other, and the HTML
  // fails at its first character.
  EXPECT_EQ(c.error().Text(),
            "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
            "parsing value - invalid literal; last read: '<'");
  EXPECT_EQ(f.Methods(), (std::vector<std::string>{"HEAD", "GET"}));  // no retry
  EXPECT_TRUE(f.waits.empty());
  EXPECT_EQ(ReadFile(f.settings.recipes_json), kCacheDoc);
  EXPECT_EQ(Stat(f.settings.recipes_json).st_mtim.tv_sec, kCacheTime);
}

TEST(ReadRecipeCatalogue, WebDocumentOverTheLimitLeavesTheCache) {
  Fixture f;
  f.Cache();
  // The date is a minute newer than the cache, so the read goes on to GET, where the body is one
  // byte over the bound.
  f.server.Script("HEAD", "/recipes.json", Ok("", {{"Last-Modified", Date(kCacheTime + 60)}}));
  // A 503 is retried, but a body this large would come again.
  f.server.Script("GET", "/recipes.json",
                  testsupport::Status(503, std::string(kMaxCatalogueBytes + 1, ' ')));
  auto c = ReadRecipeCatalogue(f.settings);
  ASSERT_FALSE(c.has_value());
  std::string url = f.settings.recipe_catalogue_url;
  EXPECT_EQ(c.error().Text(), "GET " + url + " giving up after 1 attempt(s): Get \"" + url +
                                  "\": response body larger than 64 MiB");
  EXPECT_EQ(f.Methods(), (std::vector<std::string>{"HEAD", "GET"}));
  EXPECT_TRUE(f.waits.empty());
  EXPECT_EQ(ReadFile(f.settings.recipes_json), kCacheDoc);
}

TEST(ReadRecipeCatalogue, LastModifiedThatIsNoDateFails) {
  Fixture f;
  f.Cache();
  f.server.Script("HEAD", "/recipes.json", Ok(kWebDoc, {{"Last-Modified", "yesterday"}}));
  auto c = ReadRecipeCatalogue(f.settings);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().Text(), R"(parsing time "yesterday" as "Mon, 02 Jan 2006 15:04:05 MST": )"
                              R"(cannot parse "yesterday" as "Mon")");
  EXPECT_FALSE(c.error().Is(kOffline));  // no fallback to the cache
  EXPECT_EQ(f.Methods(), std::vector<std::string>{"HEAD"});
}

// Blanks around a header value are not part of it.
TEST(ReadRecipeCatalogue, LastModifiedWithTrailingBlanksIsADate) {
  Fixture f;
  f.Cache();
  f.server.Script("HEAD", "/recipes.json",
                  Ok(kWebDoc, {{"Last-Modified", Date(kCacheTime) + " \t"}}));
  auto c = ReadRecipeCatalogue(f.settings);
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(*c, Decoded(kCacheDoc));
  EXPECT_EQ(f.Methods(), std::vector<std::string>{"HEAD"});
}

// Without a date the cache cannot be shown current: the web copy is read.
TEST(ReadRecipeCatalogue, NoLastModifiedReadsTheWeb) {
  Fixture f;
  f.Cache();
  // The one answer serves both methods and has no date, so the GET follows even though a cache
  // file is there.
  f.server.Script("*", "/recipes.json", Ok(kWebDoc));
  auto c = ReadRecipeCatalogue(f.settings);
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(*c, Decoded(kWebDoc));
  EXPECT_EQ(f.Methods(), (std::vector<std::string>{"HEAD", "GET"}));
  EXPECT_EQ(ReadFile(f.settings.recipes_json), EncodeCatalogue(*c));
}

TEST(ReadRecipeCatalogue, CacheThatIsAFolder) {
  Fixture f;
  ::mkdir(f.settings.recipes_json.c_str(), 0755);
  // With the time equal to the web's, the folder passes as a current cache, and the failure comes
  // only when it is read. The web is not asked instead.
  SetModified(f.settings.recipes_json, kCacheTime);
  f.Serve(kCacheTime);
  auto read = ReadRecipeCatalogue(f.settings);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().Text(), "read " + f.settings.recipes_json + ": is a directory");

  // The cache is a copy: one that cannot be written is one error line, and the
  // catalogue read from the web is used all the same.
  Fixture g;
  ::mkdir(g.settings.recipes_json.c_str(), 0755);
  SetModified(g.settings.recipes_json, kCacheTime);
  g.Serve(kCacheTime + 1);
  auto write = ReadRecipeCatalogue(g.settings);
  ASSERT_TRUE(write.has_value()) << write.error().Text();
  EXPECT_EQ(*write, Decoded(kWebDoc));
  ASSERT_EQ(g.ErrorLines(), 1u);
  // The temporary's name ends in a part that differs from run to run, so the message is checked in
  // two pieces around it.
  EXPECT_THAT(g.ErrorText(), StartsWith("recipe catalogue cache " + g.settings.recipes_json +
                                        " not written: rename " + g.settings.catalogue_dir +
                                        "/.recipes.json.tmp-"));
  EXPECT_THAT(g.ErrorText(), HasSubstr(" " + g.settings.recipes_json + ": is a directory"));
  EXPECT_TRUE(S_ISDIR(Stat(g.settings.recipes_json).st_mode));
  // The temporary that could not be renamed over the folder has been removed.
  EXPECT_EQ(Entries(g.settings.catalogue_dir), std::vector<std::string>{"recipes.json"});
}

// A file where the catalogue folder should be: nothing is cloned over it, and
// the cache file cannot be looked up.
TEST(ReadRecipeCatalogue, CatalogueFolderThatIsAFile) {
  Fixture f;
  ::rmdir(f.settings.catalogue_dir.c_str());
  WriteFile(f.settings.catalogue_dir, "not a folder");
  f.Serve(kCacheTime);
  auto c = ReadRecipeCatalogue(f.settings);
  ASSERT_FALSE(c.has_value());
  // This differs from a cache file that is simply not there, which would lead to a GET: here the
  // look-up's error ends the read.
  EXPECT_EQ(c.error().Text(), "stat " + f.settings.recipes_json + ": not a directory");
  EXPECT_EQ(ReadFile(f.settings.catalogue_dir), "not a folder");
}

TEST(ReadRecipeCatalogue, CloneFailureStopsBeforeAnyRequest) {
  Fixture f;
  ::rmdir(f.settings.catalogue_dir.c_str());
  f.settings.repos_base_url =
      "http://127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + "/tessaly";
  // The web would answer, so an error together with a request count of zero shows that the failed
  // clone alone ended the read.
  f.Serve(kCacheTime);
  auto c = ReadRecipeCatalogue(f.settings);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(f.server.RequestCount(), 0u);
  struct stat st {};
  EXPECT_NE(::stat(f.settings.catalogue_dir.c_str(), &st), 0);
}

// A write that fails half-way (here: the file size limit, which binds root as
// well) leaves the old cache file as it was; the catalogue read is shown.
TEST(ReadRecipeCatalogue, FailedCacheWriteLeavesTheOldFileIntact) {
  Fixture f;
  f.Cache();
  // The description alone is 65536 bytes, four times the 16384 the limit below allows, so the
  // write breaks off part of the way.
  std::string big = R"({"web": {"description": ")" + std::string(64u << 10, 'x') + R"("}})";
  f.Serve(kCacheTime + 1, big);

  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, the "file too
  // large" expected below.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Only the soft limit is lowered; an unprivileged process could not raise the hard one again
  // afterwards.
  small.rlim_cur = 16u << 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto c = ReadRecipeCatalogue(f.settings);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(*c, Decoded(big));
  ASSERT_EQ(f.ErrorLines(), 1u);
  EXPECT_THAT(f.ErrorText(), StartsWith("recipe catalogue cache " + f.settings.recipes_json +
                                        " not written: write " + f.settings.catalogue_dir +
                                        "/.recipes.json.tmp-"));
  EXPECT_THAT(f.ErrorText(), testing::EndsWith(": file too large"));
  EXPECT_EQ(ReadFile(f.settings.recipes_json), kCacheDoc);
  EXPECT_EQ(Stat(f.settings.recipes_json).st_mtim.tv_sec, kCacheTime);
  EXPECT_EQ(Entries(f.settings.catalogue_dir), std::vector<std::string>{"recipes.json"});
}

// The temporary's name with its pid and random part left out.
std::string WithoutTemporaryName(std::string text) {
  // With "x.tmp-12-ab: full" the marker is found at 1, `at` moves to 6 and `end` is 11, the colon,
  // so the result is "x.tmp-*: full". The search goes on from the "*", past the marker just
  // handled, so the loop ends. A name that runs to the end of the text is replaced up to there.
  for (std::size_t at = 0; (at = text.find(".tmp-", at)) != std::string::npos;) {
    at += 5;
    std::size_t end = text.find_first_not_of("0123456789abcdef-", at);
    text.replace(at, end - at, "*");
  }
  return text;
}

// A full disk (a small file system of its own, for root) under the catalogue
// folder: the old cache stays, one error line names it, the catalogue is shown.
TEST(ReadRecipeCatalogue, FullDiskKeepsTheOldCacheAndShowsTheCatalogue) {
  Fixture f;
  std::string big = R"({"web": {"description": ")" + std::string(256u << 10, 'x') + R"("}})";
  f.Serve(kCacheTime + 1, big);
  const std::string& dir = f.settings.catalogue_dir;
  // The child's mounts are made private before the tmpfs is mounted, since a shared mount would
  // spread back to the parent's view. What the child finds is returned as one string, which the
  // parent compares as run.said.
  auto run = testsupport::PeakInChild([&]() -> std::string {
    // The mount is this child's alone, and goes with it.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=128k") != 0) {
      return "skip: a file system of its own needs root: " + base::ErrnoText(errno);
    }
    // The cache file has to be written after the mount, which hides what the folder held before,
    // and before the filler, which leaves no room for it.
    f.Cache();
    int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    char zeros[4096] = {};
    // Writes 4096-byte blocks until one fails, at most 32 of them in 128 KiB. If the filler could
    // not be opened, the loop is skipped.
    while (fd >= 0 && ::write(fd, zeros, sizeof zeros) > 0) {
    }
    ::close(fd);
    auto c = ReadRecipeCatalogue(f.settings);
    std::string out = !c                   ? "error: " + c.error().Text()
                      : *c == Decoded(big) ? "the web's catalogue"
                                           : "another catalogue";
    out += "\n" + WithoutTemporaryName(f.ErrorText());
    out +=
        ReadFile(f.settings.recipes_json) == kCacheDoc ? "\nold cache intact" : "\ncache changed";
    auto entries = Entries(dir);
    // The order of readdir is not fixed, and the names become part of the text compared below.
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries) out += " " + e;
    return out;
  });
  ASSERT_TRUE(run.ran);
  if (run.said.starts_with("skip: ")) GTEST_SKIP() << run.said.substr(6);
  EXPECT_EQ(run.said, "the web's catalogue\nrecipe catalogue cache " + f.settings.recipes_json +
                          " not written: write " + dir +
                          "/.recipes.json.tmp-*: no space left on device\nold cache intact "
                          "filler recipes.json");
}

// A catalogue whose cache file its next read would refuse is refused at once:
// the cache file written is never larger than the bound on reading it.
TEST(ReadRecipeCatalogue, CacheFileNeverPassesTheBoundOnReadingIt) {
  // A document just under the bound whose escapes take more room in the file.
  const std::size_t size = 67'104'768;
  // The whole document is 4096 bytes under the 67108864-byte bound, so the download itself is
  // accepted.
  const std::string head = R"({"big": {"description": ")", tail = R"("}})";
  std::string text(size - head.size() - tail.size(), 'a');
  // Each "&" grows from one byte to six, so 200000 of them add 1000000 bytes and the file would
  // need at least 68104768. The last index is 59999700, well inside the text.
  for (std::size_t i = 0; i < 200'000; ++i) text[i * 300] = '&';  // "\u0026" in the file
  Fixture f;
  f.Cache();
  f.Serve(kCacheTime + 1, head + text + tail);
  auto refused = ReadRecipeCatalogue(f.settings);
  // Unlike a failed write, which costs one error line and still returns the catalogue, this is the
  // read's own error.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(),
            "recipe catalogue too large: its cache file would be larger than 67108864 bytes");
  EXPECT_EQ(ReadFile(f.settings.recipes_json), kCacheDoc);

  // What fits is written, and read back.
  text.assign(kMaxCatalogueBytes - EncodedSize(Decoded(head + tail)), 'a');
  // The text now fills exactly what the encoded form of an empty description leaves free. An "a"
  // takes one byte in the file, so the file comes to the bound to the byte.
  Fixture g;
  g.Serve(kCacheTime + 1, head + text + tail);
  auto written = ReadRecipeCatalogue(g.settings);
  ASSERT_TRUE(written.has_value()) << written.error().Text();
  EXPECT_EQ(Stat(g.settings.recipes_json).st_size, static_cast<off_t>(kMaxCatalogueBytes));
  RecipeCatalogue again;
  // Reading the file back shows that the bound is inclusive: a file of exactly that size is still
  // accepted.
  ASSERT_TRUE(ReadRecipeCatalogueFs(g.settings, again));
  EXPECT_EQ(again, *written);
}

}  // namespace
}  // namespace ravlin::catalogue
