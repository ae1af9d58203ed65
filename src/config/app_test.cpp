/*
 * Builds small trees of server folders on disk, loads them through LoadAppFiles and then GetApps,
 * and compares the files, records, warnings and exact error texts that come out. Files found by
 * the first step are the input of the second, so a case can fail at listing or only at reading,
 * and the tests keep the two apart. Permission cases run in a child process with another user's
 * rights and hand their result back as text. The stack name, packing and ordering tests need no
 * tree: they make records in memory with MakeApp or by hand.
 */
#include "config/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "config/env.h"
#include "config/test_tree.h"

namespace ravlin::config {
namespace {

// Serves as group id and user id alike; being a number, it needs no lookup in the user database.
constexpr uid_t kNobody = 65534;

// Runs fn in a child process as the user nobody and returns what it returned:
// root passes every permission check, so denied access needs another user
// (without root the checks apply as they are).
std::string AsNobody(const std::function<std::string()>& fn) {
  if (::geteuid() != 0) return fn();
  // The child's result comes back through this pipe, since after the fork nothing it changes in
  // memory reaches the parent. That holds for captured warnings too, so fn has to put them into
  // the string it returns.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The group goes first: once the user id has been given up, the process may no longer change
    // its group.
    std::string out = (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) ? fn() : "setuid failed";
    // The child leaves through _exit, so neither destructors nor exit handlers of the copied test
    // process run a second time.
    ssize_t written = ::write(fds[1], out.data(), out.size());
    ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  // The parent's own write end has to be closed before this: while it is open, read would wait for
  // more instead of reporting the end.
  std::string out;
  char buf[4096];
  // Read to the end before waiting for the child. The other way round, an output larger than the
  // pipe holds would leave the child stuck in write and the parent stuck in waitpid.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// Flattens a result into one string, a line per file in the order of iteration, so that one
// comparison covers names, servers, paths and order. No files give "", which differs from any
// error text.
std::string Describe(const base::Result<AppFiles>& files) {
  if (!files) return "error: " + files.error().message;
  std::string out;
  for (const auto& [name, f] : *files) out += fmt::format("[{}] {} {}\n", name, f.server, f.path);
  return out;
}

TEST_F(ConfigTree, LoadAppFilesOverAWholeTree) {
  std::string s = Dir("servers");
  // Of the names beside web.env, the ".bak" and ".ENV" ones are left out, as the ending is matched
  // with its case. ".env" counts and gives an empty app name; "blank.env " counts too, and keeps
  // its whole file name as the app name.
  File("servers/alpha/web.env", "RECIPE=w");
  File("servers/alpha/web.env.bak", "RECIPE=w");
  File("servers/alpha/web.ENV", "RECIPE=w");
  File("servers/alpha/.env", "RECIPE=w");
  File("servers/alpha/blank.env ", "RECIPE=w");
  File("servers/alpha/shared.env", "RECIPE=w");
  File("servers/beta/shared.env", "RECIPE=w");
  // A folder with a fitting name is no app file: it must not replace alpha's web, although beta
  // comes later.
  Dir("servers/beta/web.env");
  File("outside/target", "RECIPE=w");
  // Links are followed, both to a file (linked.env) and to a whole server folder (gamma). Only the
  // one whose target is absent is skipped with a warning, while the plain file README is passed
  // over silently.
  Link("servers/beta/linked.env", tmp_.Sub("outside/target"));
  File("elsewhere/gamma/g.env", "RECIPE=g");
  Link("servers/gamma", tmp_.Sub("elsewhere/gamma"));
  Link("servers/broken", tmp_.Sub("nowhere"));
  File("servers/README", "");

  auto got = LoadAppFiles(s, {""});
  // Both alpha and beta have a shared.env; with every folder walked, beta comes later and its file
  // is the one kept.
  EXPECT_EQ(Describe(got), "[] alpha " + s +
                               "/alpha/.env\n"
                               "[blank.env ] alpha " +
                               s +
                               "/alpha/blank.env \n"
                               "[g] gamma " +
                               s +
                               "/gamma/g.env\n"
                               "[linked] beta " +
                               s +
                               "/beta/linked.env\n"
                               "[shared] beta " +
                               s +
                               "/beta/shared.env\n"
                               "[web] alpha " +
                               s + "/alpha/web.env\n");
  EXPECT_EQ(
      Warnings(),
      (std::vector<std::string>{"broken symlink in your murn config folders: " + s + "/broken"}));

  // Named servers are scanned in the order given: the later one wins.
  EXPECT_THAT(Describe(LoadAppFiles(s, {"beta", "alpha"})),
              testing::HasSubstr("[shared] alpha " + s + "/alpha/shared.env\n"));
  EXPECT_EQ(Describe(LoadAppFiles(s, {"gamma"})), "[g] gamma " + s + "/gamma/g.env\n");
  // An empty list asks for no server at all, unlike the list of one empty name above, which asks
  // for every one.
  EXPECT_EQ(Describe(LoadAppFiles(s, {})), "");
  EXPECT_EQ(Describe(LoadAppFiles(s, {"nope"})),
            "error: server nope doesn't exist? Run \"murn server ls\" to check");
}

// Names in byte order however long their shared start (the sort compares the
// first 16 bytes as numbers), bytes past ASCII after all others, and of one name
// in several folders the last folder's; a plain file is marked as listed regular.
TEST_F(ConfigTree, LoadAppFilesOrdersByEveryByte) {
  std::string s = Dir("servers");
  // "abcdefghijklmnop" is exactly 16 bytes, so "-2" and "-10" after it differ only past the part
  // compared as numbers, and the 15-byte name ends just short of it. The third byte of
  // "ab\xc3\xa9" is 0xc3, which must count as larger than the "c" of "abc" and not as a negative
  // char.
  const std::string names[] = {"abcdefghijklmnop-2", "abcdefghijklmnop-10", "abcdefghijklmnop",
                               "abcdefghijklmno",    "abc",                 "ab\xc3\xa9",
                               "Zeta",               "a"};
  for (const std::string& name : names) File("servers/one/" + name + ".env", "RECIPE=w");
  File("servers/two/abcdefghijklmnop-2.env", "RECIPE=w");
  File("servers/zero/abcdefghijklmnop-2.env", "RECIPE=w");
  File("outside/target", "RECIPE=w");
  Link("servers/two/linked.env", tmp_.Sub("outside/target"));

  // The order given is not the alphabetical one: by the alphabet "zero" would be last and win the
  // name found in all three folders, by the order given "two" does.
  auto got = LoadAppFiles(s, {"zero", "one", "two"});
  ASSERT_TRUE(got) << got.error().message;
  std::vector<std::string> order;
  for (const auto& [name, file] : *got) order.emplace_back(name);
  std::vector<std::string> want(std::begin(names), std::end(names));
  want.emplace_back("linked");
  // std::string compares its bytes as unsigned values, which makes the plain sort a fit reference;
  // it puts "-10" before "-2".
  std::sort(want.begin(), want.end());
  EXPECT_EQ(order, want);
  EXPECT_EQ(got->find("abcdefghijklmnop-2")->second.server, "two");
  EXPECT_TRUE(got->find("abc")->second.regular);
  // The target is a regular file, but the flag tells what the listing saw, and that was a link.
  EXPECT_FALSE(got->find("linked")->second.regular);
}

// Named servers whose folders cannot be read, root or not: each says why; only
// one that is not there is reported as missing.
TEST_F(ConfigTree, NamedServerFoldersThatCannotBeRead) {
  std::string s = Dir("servers");
  File("servers/a-file", "");
  File("servers/real/web.env", "RECIPE=w");
  Link("servers/loop", s + "/loop");
  Link("servers/dangling", tmp_.Sub("nowhere"));
  // The wording follows the error of the open: a path that leads nowhere, the dangling link
  // included, reads as missing, while a file in a folder's place or a link to itself is reported
  // with its own reason.
  const std::pair<std::string, std::string> cases[] = {
      {"a-file", "error: server a-file couldn't be read: open " + s + "/a-file: not a directory"},
      {"loop", "error: server loop couldn't be read: open " + s +
                   "/loop: too many levels of symbolic links"},
      {"a-file/x",
       "error: server a-file/x couldn't be read: open " + s + "/a-file/x: not a directory"},
      {"dangling", "error: server dangling doesn't exist? Run \"murn server ls\" to check"},
      {"missing", "error: server missing doesn't exist? Run \"murn server ls\" to check"},
  };
  for (const auto& [server, want] : cases) {
    // "real" is readable and comes first, yet its files are not returned: one bad server makes the
    // whole result an error.
    EXPECT_EQ(Describe(LoadAppFiles(s, {"real", server})), want) << server;
  }
}

TEST_F(ConfigTree, LoadAppFilesFailures) {
  EXPECT_EQ(Describe(LoadAppFiles(tmp_.Sub("servers"), {""})),
            "error: open " + tmp_.Sub("servers") + ": no such file or directory");
  std::string empty = Dir("servers");
  // A folder without any entry is an error, but a single plain file in it is enough to make the
  // result an empty list instead, as the last check shows.
  EXPECT_EQ(Describe(LoadAppFiles(empty, {""})), "error: directory is empty: " + empty);
  File("servers/only-a-file", "");
  EXPECT_EQ(Describe(LoadAppFiles(empty, {""})), "");
}

TEST_F(ConfigTree, DeniedFoldersAndFiles) {
  // Mode 0755: the other user has to pass through this folder to reach the tree, or each case
  // below would fail here and not at the folder it is about.
  std::filesystem::permissions(tmp_.Path(), std::filesystem::perms::all &
                                                ~std::filesystem::perms::others_write &
                                                ~std::filesystem::perms::group_write);
  std::string s = Dir("servers");
  File("servers/alpha/web.env", "RECIPE=w");
  std::string secret = File("servers/beta/secret.env", "RECIPE=s");
  // No permissions at all on alpha, so listing it fails; secret.env can be listed but is readable
  // by its owner alone, so it fails only when GetApps opens it.
  std::filesystem::permissions(s + "/alpha", std::filesystem::perms::none);
  std::filesystem::permissions(secret, std::filesystem::perms::owner_read);

  // A folder that is there but cannot be read is not reported as missing.
  EXPECT_EQ(AsNobody([&] { return Describe(LoadAppFiles(s, {""})); }),
            "error: server alpha couldn't be read: open " + s + "/alpha: permission denied");
  EXPECT_EQ(AsNobody([&] {
              auto files = LoadAppFiles(s, {"beta"});
              if (!files) return files.error().message;
              auto apps = GetApps(*files, "");
              return apps ? std::string("read") : apps.error().message;
            }),
            "env file for secret couldn't be read: open " + secret + ": permission denied");

  // Listable but not searchable: its files cannot be resolved, as with a broken link.
  File("servers/gamma/web.env", "RECIPE=w");
  // Mode 0444: read permission lets the names be listed, but without search permission no entry
  // can be looked up by path.
  std::filesystem::permissions(s + "/gamma", std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::group_read |
                                                 std::filesystem::perms::others_read);
  // Warnings are gathered inside the lambda, because they are recorded in the child's memory. An
  // empty listing adds nothing, so the warning is the whole text.
  EXPECT_EQ(AsNobody([&] {
              std::string out = Describe(LoadAppFiles(s, {"gamma"}));
              for (const auto& w : Warnings()) out += w;
              return out;
            }),
            "broken symlink in your murn config folders: " + s + "/gamma/web.env");

  // The same of the servers' own folder: its folders cannot be resolved either.
  std::filesystem::permissions(s, std::filesystem::perms::owner_read |
                                      std::filesystem::perms::group_read |
                                      std::filesystem::perms::others_read);
  // One warning for each server folder, in name order, and an empty result rather than an error.
  EXPECT_EQ(AsNobody([&] {
              std::string out = Describe(LoadAppFiles(s, {""}));
              for (const auto& w : Warnings()) out += "\n" + w;
              return out;
            }),
            "\nbroken symlink in your murn config folders: " + s +
                "/alpha\nbroken symlink in your murn config folders: " + s +
                "/beta\nbroken symlink in your murn config folders: " + s + "/gamma");
  // Back to 0755: without search permission an owner other than root could not reach anything
  // below this folder, not even to remove it.
  std::filesystem::permissions(s, std::filesystem::perms::owner_all |
                                      std::filesystem::perms::group_read |
                                      std::filesystem::perms::group_exec |
                                      std::filesystem::perms::others_read |
                                      std::filesystem::perms::others_exec);
}

TEST_F(ConfigTree, GetAppsReadsRecords) {
  std::string s = Dir("servers");
  // An empty RECIPE beside a filled TYPE tells "present" from "not empty"; old.env has no RECIPE,
  // so there TYPE supplies the recipe.
  File("servers/one/web.env", "RECIPE=\nTYPE=wordpress\n");
  File("servers/one/old.env", "TYPE=ghost\nDOMAIN=old.example.org\n");
  // The two bytes of NOTE are not valid UTF-8 and must come through unchanged.
  File("servers/two/wiki.env", "RECIPE=mediawiki\nDOMAIN=wiki.example.org\nNOTE=\xff\xfe\n");
  auto files = LoadAppFiles(s, {""});
  ASSERT_TRUE(files.has_value());

  auto apps = GetApps(*files, "");
  ASSERT_TRUE(apps.has_value()) << apps.error().message;
  SortByName(*apps);
  ASSERT_EQ(apps->size(), 3u);
  const AppView& old = (*apps)[0];
  EXPECT_EQ(old.name, "old");
  EXPECT_EQ(old.recipe, "ghost");
  EXPECT_EQ(old.domain, "old.example.org");
  EXPECT_EQ(old.server, "one");
  EXPECT_EQ(old.Path(), s + "/one/old.env");
  EXPECT_EQ((*apps)[1].recipe, "");  // RECIPE present but empty wins over TYPE
  EXPECT_EQ((*apps)[1].domain, "");
  EXPECT_EQ((*apps)[2].env.at("NOTE"), "\xff\xfe");

  // The same files can be read again with another filter: an empty one keeps every app, this one
  // keeps those whose recipe equals it.
  auto wikis = GetApps(*files, "mediawiki");
  ASSERT_TRUE(wikis.has_value());
  ASSERT_EQ(wikis->size(), 1u);
  EXPECT_EQ(wikis->front().name, "wiki");
}

// A load whose names lower-casing leaves alone is in SortByName's order as it
// comes, and says so; one with an upper-case name is sorted as ever.
TEST_F(ConfigTree, LoadsKnowWhetherTheyAreInNameOrder) {
  std::string s = Dir("servers");
  File("servers/one/beta.env", "TYPE=w\n");
  File("servers/two/alpha.env", "TYPE=w\n");
  // The AppFiles is a temporary that ends with this statement; the list stays usable because it
  // holds its texts in its own arena.
  auto plain = GetApps(*LoadAppFiles(s, {""}), "");
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_TRUE(plain->InNameOrder());
  SortByName(*plain);
  EXPECT_EQ(plain->front().name, "alpha");

  // Files come in byte order, where capitals precede small letters: Gamma, Zed, alpha, beta.
  // Lower-cased, the order is alpha, beta, gamma, zed, so this load may not claim to be sorted.
  File("servers/two/Zed.env", "TYPE=w\n");
  File("servers/one/Gamma.env", "TYPE=w\n");
  auto mixed = GetApps(*LoadAppFiles(s, {""}), "");
  ASSERT_TRUE(mixed) << mixed.error().message;
  EXPECT_FALSE(mixed->InNameOrder());
  SortByName(*mixed);
  EXPECT_TRUE(mixed->InNameOrder());
  std::vector<std::string> names;
  for (const auto& a : *mixed) names.emplace_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "Gamma", "Zed"}));
  (void)mixed->Apps();  // handed out for changes: no longer known to be in order
  EXPECT_FALSE(mixed->InNameOrder());
}

TEST_F(ConfigTree, GetAppsFailsOnAnyBadFile) {
  struct Case {
    std::string content;
    std::string want;
  };
  const std::string path = tmp_.Sub("servers/s/bad.env");
  // The long line is "A=" plus 65534 bytes, 65536 in all and so one over the limit. The binary
  // content is given its length of 10, since a string made from the bare literal would end at the
  // first zero byte; the literal is split after \x7f because the E would otherwise be read as
  // another hex digit. The last content is one byte over the file limit.
  const Case cases[] = {
      {"DOMAIN=x.example.org\n", "env file for bad has issues: bad is missing the TYPE env var?"},
      {"RECIPE=x\njust words\n",
       "env file for bad couldn't be read: Can't separate key from value"},
      {"RECIPE=x\nA=" + std::string(65534, 'v') + "\n",
       "env file for bad couldn't be read: line 2 is longer than 65535 bytes"},
      {std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0",
                   10) +
           std::string(200, '\0'),
       "env file for bad couldn't be read: Can't separate key from value"},
      {std::string(envfile::kMaxFileBytes + 1, '#'),
       "env file for bad couldn't be read: read " + path + ": file is larger than 16777216 bytes"},
  };
  // bad.env is rewritten in each round, next to a good file, to show that one unreadable app fails
  // the whole load instead of being left out.
  for (const auto& c : cases) {
    File("servers/s/bad.env", c.content);
    File("servers/s/good.env", "RECIPE=x\n");
    auto files = LoadAppFiles(tmp_.Sub("servers"), {""});
    ASSERT_TRUE(files.has_value());
    auto apps = GetApps(*files, "");
    ASSERT_FALSE(apps.has_value());
    EXPECT_EQ(apps.error().message, c.want);
  }
  // A device is refused before it is read.
  std::filesystem::remove(path);
  // /dev/zero has no end, so reading it could at best run into the size limit. The message
  // expected here names the kind of file instead; the listing accepts the link, and only GetApps
  // refuses it.
  Link("servers/s/bad.env", "/dev/zero");
  auto files = LoadAppFiles(tmp_.Sub("servers"), {""});
  ASSERT_TRUE(files.has_value());
  auto device = GetApps(*files, "");
  ASSERT_FALSE(device.has_value());
  EXPECT_EQ(device.error().message,
            "env file for bad couldn't be read: read " + path + ": not a regular file");

  // Made by hand to skip the listing, this acts like a file that vanishes between LoadAppFiles and
  // GetApps.
  AppFiles gone{{"gone", AppFile{tmp_.Sub("gone.env"), "s"}}};
  auto apps = GetApps(gone, "");
  ASSERT_FALSE(apps.has_value());
  EXPECT_EQ(apps.error().message, "env file for gone couldn't be read: open " +
                                      tmp_.Sub("gone.env") + ": no such file or directory");
}

// Some editors begin a file with a byte order mark: the first key is still TYPE.
TEST_F(ConfigTree, ByteOrderMarkBeforeTheFirstKey) {
  // If the mark were kept as part of the key, the env would have no TYPE and the load would fail
  // with the missing TYPE error.
  File("servers/s/bom.env", "\xEF\xBB\xBFTYPE=wordpress\nDOMAIN=bom.example.org\n");
  auto files = LoadAppFiles(tmp_.Sub("servers"), {""});
  ASSERT_TRUE(files.has_value());
  auto apps = GetApps(*files, "");
  ASSERT_TRUE(apps.has_value()) << apps.error().message;
  ASSERT_EQ(apps->size(), 1u);
  EXPECT_EQ(apps->front().recipe, "wordpress");
  EXPECT_EQ(apps->front().domain, "bom.example.org");
}

TEST_F(ConfigTree, ReadingLogsKeysNotValues) {
  std::string path = File("servers/s/web.env", "RECIPE=w\nDB_PASSWORD=hunter2\n");
  base::log::detail::SetLevel(base::log::Level::kDebug);
  auto app = detail::ReadAppEnvFile(AppFile{path, "s"}, "web");
  // The level is shared by the whole process, so it is put back before the first check that can
  // leave the test early.
  base::log::detail::SetLevel(base::log::Level::kInfo);
  ASSERT_TRUE(app.has_value());
  // Keys are logged in sorted order, not in the file's, and without their values: a password in an
  // env file must not reach the log.
  EXPECT_EQ(Warnings(), (std::vector<std::string>{
                            "read [DB_PASSWORD RECIPE] from " + path,
                            "read env [DB_PASSWORD RECIPE] from " + path,
                        }));
}

// The default env has a TYPE because NewApp fails without a recipe. A failure gives an empty App,
// which shows up in the caller's comparisons. The path is only a text here, with no file behind
// it, and may be a temporary since App has strings of its own.
App MakeApp(const std::string& name, EnvMap env = {{"TYPE", "x"}}) {
  auto app = detail::NewApp(std::move(env), name, AppFile{"/p/" + name + ".env", "srv"});
  return app ? *app : App{};
}

TEST(StackName, Derivation) {
  struct Case {
    std::string name;
    EnvMap env;
    std::string want;
  };
  const std::string fifty(50, 'n');
  // Dots become underscores and the result is cut to 45 bytes, not characters: 44 letters and the
  // two-byte "é" make 46, so just its first byte 0xc3 is left. A STACK_NAME in the env is taken as
  // it is, even when empty.
  const Case cases[] = {
      {"a.b.c", {{"TYPE", "x"}}, "a_b_c"},
      {fifty, {{"TYPE", "x"}}, fifty.substr(0, 45)},
      {std::string(44, 'n') + "é", {{"TYPE", "x"}}, std::string(44, 'n') + "\xc3"},
      {"a.b", {{"TYPE", "x"}, {"STACK_NAME", "given"}}, "given"},
      {"a.b", {{"TYPE", "x"}, {"STACK_NAME", ""}}, ""},
  };
  for (const auto& c : cases) {
    App app = MakeApp(c.name, c.env);
    EXPECT_EQ(app.StackName(), c.want) << c.name;
    EXPECT_EQ(app.env.at("STACK_NAME"), c.want);  // recorded when the app is read
  }
}

TEST(StackName, CopiesCarryTheRecordedName) {
  App app = MakeApp("a.b", {{"TYPE", "x"}});
  App copy = app;
  EXPECT_EQ(copy.StackName(), "a_b");
  EXPECT_EQ(copy.env.at("STACK_NAME"), "a_b");

  App bare;  // built by hand: derived on each call, nothing recorded
  bare.name = "x.y";
  EXPECT_EQ(bare.StackName(), "x_y");
  // Asking for the name does not record it; only reading through NewApp does.
  EXPECT_FALSE(bare.env.contains("STACK_NAME"));
}

// A list keeps each text once: a folder for all of its apps, name and server
// within the file name and the folder, recipe, domain and stack name within
// the env; a text found in neither has a copy.
TEST(AppList, PackedRecordsReadAsTheyWereMade) {
  // The folder "/servers/srv/" has 13 bytes, so ServerAt looks for "srv" at 13 - 4 = 9 and finds
  // it. The name starts the file name, and recipe, domain and recorded stack name are env values,
  // which leaves only the file name and the env to be packed.
  App shared = MakeApp("web.example.org", {{"TYPE", "wordpress"}, {"DOMAIN", "web.example.org"}});
  shared.server = "srv";
  shared.path = "/servers/srv/web.example.org.env";
  App beside = MakeApp("wiki", {{"TYPE", "mediawiki"}});
  beside.server = "srv";
  beside.path = "/servers/srv/wiki.env";
  App odd;  // by hand: nothing of it lies in another of its texts
  odd.name = "x.y";
  odd.recipe = "ghost";
  odd.domain = "elsewhere.example.net";
  odd.server = "far";
  odd.path = "p";
  EXPECT_EQ(AppList::PackedBytes(shared),
            std::string("web.example.org.env").size() + envfile::EnvView::PackedBytes(shared.env));
  // In order: file "p", name, recipe, domain, server and derived stack name. The env is empty and
  // adds nothing, and a path without a slash has an empty folder, so there is nothing to view the
  // server in.
  EXPECT_EQ(AppList::PackedBytes(odd), 1 + 3 + 5 + 21 + 3 + std::string("x_y").size());

  const AppList list{shared, beside, odd};
  ASSERT_EQ(list.size(), 3u);
  const App* made[] = {&shared, &beside, &odd};
  for (size_t i = 0; i < 3; ++i) {
    const AppView& v = list[i];
    EXPECT_EQ(v.name, made[i]->name);
    EXPECT_EQ(v.recipe, made[i]->recipe);
    EXPECT_EQ(v.domain, made[i]->domain);
    EXPECT_EQ(v.server, made[i]->server);
    EXPECT_EQ(v.Path(), made[i]->path);
    EXPECT_EQ(v.StackName(), made[i]->StackName());
    // Entries are compared as sequences, so the packed env must keep the map's order as well as
    // its contents.
    EXPECT_EQ(std::vector<envfile::EnvView::value_type>(v.env.begin(), v.env.end()),
              std::vector<envfile::EnvView::value_type>(made[i]->env.begin(), made[i]->env.end()));
  }
  // Addresses are compared, not texts: equal contents would also pass if each app had a copy of
  // its own.
  EXPECT_EQ(list[0].folder.data(), list[1].folder.data());
  EXPECT_EQ(list[0].name.data(), list[0].file.data());
  EXPECT_EQ(list[0].domain.data(), list[0].env.at("DOMAIN").data());
  EXPECT_EQ(list[2].folder, "");
  EXPECT_EQ(list[2].StackName(), "x_y");
}

TEST(ByName, LowerCasedByteOrder) {
  AppList apps{MakeApp("beta"), MakeApp("Alpha"), MakeApp("alpha2"), MakeApp("Émile"),
               MakeApp("eve")};
  SortByName(apps);
  std::vector<std::string> names;
  for (const auto& a : apps) names.emplace_back(a.name);
  // "alpha" precedes "alpha2" as its prefix once lower-cased, and "É" begins with byte 0xc3, which
  // lies after every ASCII letter.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha2", "beta", "eve", "Émile"}));
  EXPECT_TRUE(detail::ByNameLess("Alpha", "alpha2"));
  // Names that differ only in case are equal, so neither is less than the other; std::sort
  // requires this of a comparison.
  EXPECT_FALSE(detail::ByNameLess("WEB", "web"));
  EXPECT_FALSE(detail::ByNameLess("web", "WEB"));
}

}  // namespace
}  // namespace ravlin::config

namespace ravlin::config {
namespace {

TEST(DemoTree, LoadsWhole) {
  auto files = LoadAppFiles(RAVLIN_SOURCE_DIR "/examples/demo/servers", {""});
  ASSERT_TRUE(files.has_value()) << files.error().message;
  auto apps = GetApps(*files, "");
  ASSERT_TRUE(apps.has_value()) << apps.error().message;
  SortByName(*apps);
  // The count and the index 5 below depend on the demo tree, so an app added there or renamed can
  // change both.
  EXPECT_EQ(apps->size(), 15u);
  EXPECT_EQ(apps->front().name, "analytics.harbour.example.net");
  // Derived from the name this would be "analytics_harbour_example_net", so the value must come
  // from a STACK_NAME in the app's env file.
  EXPECT_EQ(apps->front().StackName(), "plausible");
  auto* long_name = &(*apps)[5];
  EXPECT_EQ(long_name->name, "documentation-portal.engineering.lab.example.com");
  // The name has 48 bytes; cut to 45 it ends with the underscore that replaced the dot before
  // "com". The hyphen stays.
  EXPECT_EQ(long_name->StackName(), "documentation-portal_engineering_lab_example_");
}

}  // namespace
}  // namespace ravlin::config
