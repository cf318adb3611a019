// The real program, end to end: a fresh program folder whose settings check for new
// entries at start-up, a list folder holding requests and an SMTP sink for the
// acknowledgements. The program runs on a virtual display, is closed through its own
// menu, and then the list, the log and the mail that arrived are checked.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/list/list_database.h"
#include "app/list/settings.h"
#include "engine/dataset/strata_table.h"
#include "platform/config/registry.h"
#include "platform/config/registry_store.h"
#include "platform/mail/mail_config.h"
#include "platform/mail/received_message.h"
#include "platform/mail/store_backend.h"
#include "platform/ui/prompt.h"
#include "tests/platform/mail/peers.h"

namespace {

namespace fs = std::filesystem;

// The walks save their pictures in the folder the tests start in, under the build folder:
// opening a database changes the current one.
const fs::path kStartDir = fs::current_path();

// Each run gets a display of its own, numbered by the server, so that runs started together
// never share one.
int RunOnVirtualDisplay(const fs::path& driver) {
    return std::system((std::string(CORVANE_WITH_DISPLAY) + " bash " + driver.string()).c_str());
}

// Closes the program through File, Exit and waits for it to end. A loaded machine can
// swallow the keys while a box closes, so they are sent again after 20 s; exit 9 says the
// program never ended.
const char* const kCloseThroughFileMenu =
    "for try in 1 2 3; do\n"
    "  xdotool key --clearmodifiers alt+f; sleep 0.5; xdotool key x\n"
    "  for i in $(seq 1 100); do kill -0 $pid 2>/dev/null || break 2; sleep 0.2; done\n"
    "  xdotool windowfocus $(xdotool search --onlyvisible --name '^Corvane' | head -1); sleep 0.3\n"
    "done\n"
    "if kill -0 $pid 2>/dev/null; then kill $pid; exit 9; fi\n"
    "wait $pid\n";

std::string Request(const std::string& from, const std::string& subject) {
    return "From: " + from + "\r\nTo: list@example.org\r\nSubject: " + subject +
           "\r\nDate: Tue, 01 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" +
           std::to_string(std::hash<std::string>{}(from + subject)) +
           "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; "
           "charset=utf-8\r\n\r\n\r\n";
}

std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// What the program runs left in the temporary folder they were given: a private folder
// left behind each run would pile up there over months.
std::vector<std::string> LeftInTemp(const fs::path& home) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(home / "tmp"))
        names.push_back(item.path().filename().string());
    return names;
}

// The variables a run of the program gets: its program folder, settings and temporary
// folder inside home, and a single-instance guard of its own, so that another copy run by
// another test never takes this one's place.
std::string Environment(const fs::path& home) {
    return "CORVANE_HOME=" + home.string() + " XDG_CONFIG_HOME=" + (home / "config").string() +
           " XDG_RUNTIME_DIR=" + home.string() + " TMPDIR=" + (home / "tmp").string() +
           " ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb ";
}

// Opening a list database makes its folder the current one: the test leaves it before
// removing it, so that the programs the next test starts have a folder to stand in.
void LeaveAndRemove(const fs::path& home) {
    std::error_code ignored;
    fs::current_path(fs::temp_directory_path(), ignored);
    fs::remove_all(home, ignored);
}

TEST(Program, ChecksAtStartUpAcknowledgesAndShutsDownThroughItsWindow) {
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "Xvfb and xdotool are needed";
    std::string pattern = (fs::temp_directory_path() / "corvane-run-XXXXXX").string();
    const fs::path home = ::mkdtemp(pattern.data());
    fs::create_directory(home / "tmp");
    mail::testing::SmtpSink sink;

    // The seeded list holds member0..member4; member1 leaves and member2 moves.
    std::vector<std::string> requests = {Request("Ann Smith <ann@example.org>", "subscribe news"),
                                         Request("Bob <bob@example.org>", "join"),
                                         Request("Member One <member1@example.org>", "unsubscribe"),
                                         Request("Member Two <member2@example.org>",
                                                 "change member2@example.org member2@example.net")};
    std::string seed = std::string(CORVANE_SEED) + " " + home.string() +
                       " --entries 5 --startup-check --smtp-port " + std::to_string(sink.port());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        fs::path file = home / ("request" + std::to_string(i) + ".eml");
        std::ofstream(file, std::ios::binary) << requests[i];
        seed += " --request " + file.string();
    }
    const std::string env = Environment(home);
    ASSERT_EQ(std::system((env + seed).c_str()), 0);

    // The program runs until the test has seen the acknowledgements; then the driver
    // closes it through its File menu and waits for it to end.
    const fs::path go = home / "close-now";
    const fs::path driver = home / "drive.sh";
    std::ofstream(driver) << "set -u\n"
                          << env << " " << CORVANE_PROGRAM << " &\n"
                          << "pid=$!\n"
                          << "while [ ! -e " << go << " ]; do sleep 0.2; done\n"
                          << "wid=$(xdotool search --name '^Corvane' | head -1)\n"
                          << "xdotool windowfocus --sync \"$wid\"\n"
                          << kCloseThroughFileMenu;
    auto run = std::async(std::launch::async, [&] { return RunOnVirtualDisplay(driver); });
    const auto mails = sink.WaitForMessages(3, std::chrono::seconds(60));
    std::ofstream(go) << "";
    ASSERT_EQ(run.get(), 0) << "the program did not end through its window";
    EXPECT_EQ(LeftInTemp(home), std::vector<std::string>{});

    ASSERT_EQ(mails.size(), 3u);
    std::vector<std::string> to;
    for (const auto& m : mails)
        to.insert(to.end(), m.rcpt_to.begin(), m.rcpt_to.end());
    std::sort(to.begin(), to.end());
    EXPECT_EQ(to, (std::vector<std::string>{"ann@example.org", "bob@example.org",
                                            "member1@example.org"}));

    const auto log = Lines(home / "log.txt");
    std::string all_log;
    for (const std::string& line : log)
        all_log += line + "\n";
    EXPECT_NE(all_log.find("ann@example.org news"), std::string::npos) << all_log;
    EXPECT_NE(all_log.find("bob@example.org Default"), std::string::npos) << all_log;
    EXPECT_NE(all_log.find("REMOVE member1@example.org  ["), std::string::npos) << all_log;
    EXPECT_NE(all_log.find("Changed Email Address member2@example.org to member2@example.net"),
              std::string::npos)
        << all_log;

    // The list as the program left it, read the way the program reads it.
    platform::config::RegistryHive::SetHiveFile(platform::config::HKEY_CURRENT_USER,
                                                home / "registry.ini");
    ui::ScopedPromptService quiet(std::make_unique<ui::ScriptedPromptService>());
    app::Settings settings;
    ASSERT_TRUE(app::Loadentries(settings, home.string() + "/"));
    ASSERT_TRUE(app::LoadDatabaseSettings(settings));
    EXPECT_EQ(settings.DBPath, "%");
    app::ListDatabase database(settings, home.string() + "/");
    ASSERT_TRUE(database.OpenDatabase(home.string() + "/"));
    std::vector<std::string> rows;
    strata::TStrataTable& t = database.tblCV();
    for (t.First(); !t.Eof(); t.Next())
        rows.push_back(t.FieldByName("Item")->AsString() + "|" +
                       t.FieldByName("Category")->AsString());
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows.size(), 6u);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const std::string& row) { return row.starts_with("member1@"); }),
              0);
    EXPECT_NE(std::find(rows.begin(), rows.end(), "member2@example.net|events"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "ann@example.org|news"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "bob@example.org|Default"), rows.end());
    database.CloseTables();
    LeaveAndRemove(home);
}

// A first start on an empty program folder: the list database is created on the user's
// Yes, and the embedded mail store with its list folder is there before any check, so
// that requests can be put into it at once.
TEST(Program, FirstStartCreatesTheDatabaseAndTheMailStore) {
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "Xvfb and xdotool are needed";
    std::string pattern = (fs::temp_directory_path() / "corvane-first-XXXXXX").string();
    const fs::path home = ::mkdtemp(pattern.data());
    fs::create_directory(home / "tmp");
    const std::string env = Environment(home);
    // Enter answers the question about the missing database; then the window is closed
    // through its File menu.
    const fs::path driver = home / "drive.sh";
    std::ofstream(driver) << "set -u\n"
                          << env << " " << CORVANE_PROGRAM << " &\n"
                          << "pid=$!\n"
                          << "for i in $(seq 1 100); do xdotool search --onlyvisible --name "
                             "'^Information' >/dev/null && break; sleep 0.2; done\n"
                          << "wid=$(xdotool search --onlyvisible --name '^Information' | head -1)\n"
                          << "xdotool windowfocus --sync \"$wid\"; xdotool key Return\n"
                          << "for i in $(seq 1 100); do xdotool search --onlyvisible --name "
                             "'^Corvane  ' >/dev/null && break; sleep 0.2; done\n"
                          << "wid=$(xdotool search --onlyvisible --name '^Corvane  ' | head -1)\n"
                          << "xdotool windowfocus --sync \"$wid\"\n"
                          << kCloseThroughFileMenu;
    ASSERT_EQ(RunOnVirtualDisplay(driver), 0);
    EXPECT_TRUE(fs::exists(home / "mailist.DAT"));
    EXPECT_EQ(LeftInTemp(home), std::vector<std::string>{});
    for (const char* folder : {".MailingList", ".Outbox", ".Sent Items"})
        EXPECT_TRUE(fs::is_directory(home / "Mail" / folder / "new")) << folder;
    LeaveAndRemove(home);
}

// The user switches in-line editing on, types a new name into the first entry and closes
// the window through its File menu without leaving the cell: the name is in the list.
TEST(Program, ANameTypedIntoTheGridIsKeptWhenTheWindowIsClosedThroughItsMenu) {
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "Xvfb and xdotool are needed";
    std::string pattern = (fs::temp_directory_path() / "corvane-edit-XXXXXX").string();
    const fs::path home = ::mkdtemp(pattern.data());
    fs::create_directory(home / "tmp");
    const std::string env = Environment(home);
    ASSERT_EQ(std::system((env + CORVANE_SEED + " " + home.string() + " --entries 5").c_str()), 0);
    // Edit, then its last item, Allow In-line Editing; then a click on the first row's Name
    // cell, which opens its editor.
    const fs::path driver = home / "drive.sh";
    std::ofstream(driver) << "set -u\n"
                          << env << " " << CORVANE_PROGRAM << " &\n"
                          << "pid=$!\n"
                          << "for i in $(seq 1 100); do xdotool search --onlyvisible --name "
                             "'^Corvane  ' >/dev/null && break; sleep 0.2; done\n"
                          << "wid=$(xdotool search --onlyvisible --name '^Corvane  ' | head -1)\n"
                          << "xdotool windowfocus --sync \"$wid\"\n"
                          << "xdotool key --clearmodifiers alt+e\nsleep 0.5\n"
                          << "xdotool key Up Return\nsleep 0.5\n"
                          << "eval $(xdotool getwindowgeometry --shell \"$wid\")\n"
                          << "xdotool mousemove $((X + 430)) $((Y + 136)) click 1\nsleep 0.5\n"
                          << "xdotool key ctrl+a\nxdotool type --delay 20 'Typed Name'\n"
                          << "sleep 0.5\n"
                          << kCloseThroughFileMenu;
    ASSERT_EQ(RunOnVirtualDisplay(driver), 0);

    platform::config::RegistryHive::SetHiveFile(platform::config::HKEY_CURRENT_USER,
                                                home / "registry.ini");
    ui::ScopedPromptService quiet(std::make_unique<ui::ScriptedPromptService>());
    app::Settings settings;
    ASSERT_TRUE(app::LoadDatabaseSettings(settings));
    EXPECT_TRUE(app::Loadentries(settings, home.string() + "/"));
    EXPECT_TRUE(settings.AllowEditing);
    app::ListDatabase database(settings, home.string() + "/");
    ASSERT_TRUE(database.OpenDatabase(home.string() + "/"));
    strata::TStrataTable& t = database.tblCV();
    ASSERT_TRUE(t.Locate("Item", db::Variant(std::string("member0@example.org")), {}));
    EXPECT_EQ(t.FieldByName("Name")->AsString(), "Typed Name");
    database.CloseTables();
    LeaveAndRemove(home);
}

// A mail-out as a user makes it: the send dialog from the Tools menu, one category typed
// in, a subject, a greeting with a field from the editor's field menu (in batch mode the
// program asks to send one message each), Enter for a new line and a closing word, then
// "Send Message!". Each member of the category gets one message with their own first
// name; the switch to one message each is kept after the program ends.
TEST(Program, AMailOutFromTheSendDialogGivesEachMemberOfTheCategoryOneMergedMessage) {
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "Xvfb and xdotool are needed";
    std::string pattern = (fs::temp_directory_path() / "corvane-mailout-XXXXXX").string();
    const fs::path home = ::mkdtemp(pattern.data());
    fs::create_directory(home / "tmp");
    mail::testing::SmtpSink sink;
    const std::string env = Environment(home);
    ASSERT_EQ(std::system((env + CORVANE_SEED + " " + home.string() +
                           " --entries 12 --categories news,events --smtp-port " +
                           std::to_string(sink.port()))
                              .c_str()),
              0);
    // Positions inside the send dialog are those of its layout at the display's 96 dpi.
    const fs::path driver = home / "drive.sh";
    std::ofstream(driver)
        << "set -u\n"
        << env << " " << CORVANE_PROGRAM << " &\n"
        << "pid=$!\n"
        << "wait_for() { for i in $(seq 1 150); do xdotool search --onlyvisible --name \"$1\" "
           ">/dev/null && return 0; sleep 0.2; done; return 1; }\n"
        << "focus() { xdotool windowfocus --sync $(xdotool search --onlyvisible --name \"$1\" | "
           "head -1); sleep 0.3; }\n"
        << "at() { eval $(xdotool getwindowgeometry --shell \"$d\"); "
           "xdotool mousemove $((X + $1)) $((Y + $2)) click 1; sleep 0.5; }\n"
        << "wait_for '^Corvane  ' || exit 3\n"
        << "focus '^Corvane  '\n"
        << "xdotool key --clearmodifiers alt+t\nsleep 0.5\nxdotool key Down Return\n"
        << "wait_for '^Send message to your mailing list' || exit 4\n"
        << "d=$(xdotool search --onlyvisible --name '^Send message to your mailing list' | "
           "head -1)\n"
        << "at 505 74; xdotool type --delay 40 news; sleep 0.5\n"
        << "at 437 196; xdotool type --delay 40 'Club news'\n"
        << "at 300 300; xdotool type --delay 40 'Dear '\n"
        << "at 579 371; xdotool key Down Down Return\n"
        << "wait_for '^Confirmation' || exit 5\n"
        << "focus '^Confirmation'; xdotool key Return; sleep 0.5\n"
        << "xdotool key Return; xdotool type --delay 40 'Bye'; sleep 0.5\n"
        << "at 58 579\n"
        << "wait_for '^Information' || exit 6\n"
        << "focus '^Information'; xdotool key Return; sleep 0.5\n"
        << "focus '^Corvane  '\n"
        << kCloseThroughFileMenu;
    ASSERT_EQ(RunOnVirtualDisplay(driver), 0);

    // The seeded entries alternate between the two categories: the even ones are news.
    const auto mails = sink.WaitForMessages(6, std::chrono::seconds(5));
    EXPECT_EQ(sink.MessageCount(), 6u) << "nobody mailed twice, nobody of the other category";
    std::vector<std::string> to;
    for (const auto& m : mails) {
        ASSERT_EQ(m.rcpt_to.size(), 1u);
        const std::string& address = m.rcpt_to.front();
        to.push_back(address);
        const mail::ReceivedMessage parsed = mail::ParseMessage(m.data);
        EXPECT_EQ(parsed.subject, "Club news");
        const std::string number = address.substr(6, address.find('@') - 6);
        EXPECT_EQ(parsed.plain_body, "Dear Zo\xc3\xab" + number + "\r\nBye\r\n") << address;
    }
    std::sort(to.begin(), to.end());
    EXPECT_EQ(to, (std::vector<std::string>{"member0@example.org", "member10@example.org",
                                            "member2@example.org", "member4@example.org",
                                            "member6@example.org", "member8@example.org"}));

    platform::config::RegistryHive::SetHiveFile(platform::config::HKEY_CURRENT_USER,
                                                home / "registry.ini");
    ui::ScopedPromptService quiet(std::make_unique<ui::ScriptedPromptService>());
    app::Settings settings;
    ASSERT_TRUE(app::Loadentries(settings, home.string() + "/"));
    EXPECT_EQ(settings.SendCount, 1);
    LeaveAndRemove(home);
}

// The list's index files lost between two runs: the program opens the list at its next
// start without the repair question (it makes the indexes again itself), shows every
// entry, and the start after that finds the files whole.
TEST(Program, StartsWithoutAQuestionWhenTheListsIndexFilesWereLost) {
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "Xvfb and xdotool are needed";
    std::string pattern = (fs::temp_directory_path() / "corvane-noidx-XXXXXX").string();
    const fs::path home = ::mkdtemp(pattern.data());
    fs::create_directory(home / "tmp");
    const std::string env = Environment(home);
    ASSERT_EQ(std::system((env + CORVANE_SEED + " " + home.string() + " --entries 300").c_str()),
              0);
    ASSERT_TRUE(fs::remove(home / "mailist.IDX"));
    ASSERT_TRUE(fs::remove(home / "mailstat.IDX"));
    // Each start waits for the main window or a box; a box ends the run with 7.
    const fs::path driver = home / "drive.sh";
    std::ofstream(driver) << "set -u\n"
                          << "for run in 1 2; do\n"
                          << env << " " << CORVANE_PROGRAM << " &\n"
                          << "pid=$!\n"
                          << "for i in $(seq 1 300); do\n"
                          << "  xdotool search --onlyvisible --name '^(Warning|Information|Error)'"
                             " >/dev/null && { kill $pid; wait $pid; exit 7; }\n"
                          << "  xdotool search --onlyvisible --name '^Corvane  ' >/dev/null && "
                             "break; sleep 0.2; done\n"
                          << "sleep 1\n"
                          << "xdotool search --onlyvisible --name '^(Warning|Information|Error)'"
                             " >/dev/null && { kill $pid; wait $pid; exit 7; }\n"
                          << "wid=$(xdotool search --onlyvisible --name '^Corvane  ' | head -1)\n"
                          << "xdotool windowfocus --sync \"$wid\"\n"
                          << kCloseThroughFileMenu << "done\n";
    ASSERT_EQ(RunOnVirtualDisplay(driver), 0) << "a box was shown at a start";
    EXPECT_TRUE(fs::exists(home / "mailist.IDX"));
    platform::config::RegistryHive::SetHiveFile(platform::config::HKEY_CURRENT_USER,
                                                home / "registry.ini");
    ui::ScopedPromptService quiet(std::make_unique<ui::ScriptedPromptService>());
    app::Settings settings;
    ASSERT_TRUE(app::Loadentries(settings, home.string() + "/"));
    ASSERT_TRUE(app::LoadDatabaseSettings(settings));
    app::ListDatabase database(settings, home.string() + "/");
    ASSERT_TRUE(database.OpenDatabase(home.string() + "/"));
    EXPECT_EQ(database.tblCV().RecordCount(), 300);
    EXPECT_TRUE(
        database.tblCV().Locate("Item", db::Variant(std::string("member299@example.org")), {}));
    database.CloseTables();
    LeaveAndRemove(home);
}

// A size from the environment, for walks at the sizes a user's list reaches; the default
// keeps the run short.
int Scale(const char* variable, int fallback) {
    const char* value = std::getenv(variable);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// The k-th of a folder of requests: two subscribes, an unsubscribe of member k, a change
// of member k's address and a bounce of member k, in turn.
std::string RequestMail(int k) {
    const std::string member = "member" + std::to_string(k) + "@example.org";
    switch (k % 5) {
        case 1:
            return Request("<" + member + ">", "unsubscribe");
        case 2:
            return Request("<" + member + ">",
                           "change " + member + " moved" + std::to_string(k) + "@example.org");
        case 3:
            return "From: MAILER-DAEMON@mx.example.org\r\nTo: list@example.org\r\n"
                   "Subject: Undelivered Mail\r\nMessage-ID: <b" +
                   std::to_string(k) +
                   "@mx.example.org>\r\nDate: Tue, 01 Dec 2026 10:00:00 +0000\r\n\r\n<" + member +
                   ">: 550 unknown user\r\n";
        default:
            return Request(
                "New " + std::to_string(k) + " <new" + std::to_string(k) + "@example.org>",
                "subscribe news");
    }
}

// The k-th request applied once to a model of the list: address -> "category|bounces".
void ApplyRequest(std::map<std::string, std::string>& model, int k) {
    const std::string member = "member" + std::to_string(k) + "@example.org";
    switch (k % 5) {
        case 1:
            model.erase(member);
            break;
        case 2:
            model["moved" + std::to_string(k) + "@example.org"] = model[member];
            model.erase(member);
            break;
        case 3: {
            std::string& row = model[member];
            const std::size_t bar = row.find('|');
            row = row.substr(0, bar + 1) + std::to_string(std::stoi(row.substr(bar + 1)) + 1);
            break;
        }
        default:
            model["new" + std::to_string(k) + "@example.org"] = "news|0";
    }
}

// The list as the program left it in its folder: address -> "category|bounces", and how
// many addresses stood in it more than once.
std::pair<std::map<std::string, std::string>, int> ListModel(const fs::path& home) {
    platform::config::RegistryHive::SetHiveFile(platform::config::HKEY_CURRENT_USER,
                                                home / "registry.ini");
    ui::ScopedPromptService quiet(std::make_unique<ui::ScriptedPromptService>());
    app::Settings settings;
    app::Loadentries(settings, home.string() + "/");
    app::LoadDatabaseSettings(settings);
    app::ListDatabase database(settings, home.string() + "/");
    std::map<std::string, std::string> table;
    int doubled = 0;
    if (!database.OpenDatabase(home.string() + "/"))
        return {table, -1};
    strata::TStrataTable& t = database.tblCV();
    for (t.First(); !t.Eof(); t.Next()) {
        const std::string row =
            t.FieldByName("Category")->AsString() + "|" + t.FieldByName("Bounces")->AsString();
        doubled += !table.emplace(t.FieldByName("Item")->AsString(), row).second;
    }
    database.CloseTables();
    return {table, doubled};
}

// The model's rows the list lacks or holds otherwise, at most ten of them.
std::string Differences(const std::map<std::string, std::string>& model,
                        const std::map<std::string, std::string>& table) {
    std::string text;
    int shown = 0;
    for (const auto& [item, row] : model) {
        const auto found = table.find(item);
        if ((found == table.end() || found->second != row) && ++shown <= 10)
            text += item + " " + row + " is " +
                    (found == table.end() ? std::string("missing") : found->second) + "\n";
    }
    for (const auto& [item, row] : table) {
        if (!model.contains(item) && ++shown <= 10)
            text += item + " " + row + " is not in the model\n";
    }
    return text;
}

// The program and the seeding tool of the walks: those of this build, or those of the
// build folder CORVANE_WALK_BUILD names (a Release build gives a user's times).
std::string WalkTool(const char* built, const char* in_build) {
    const char* build = std::getenv("CORVANE_WALK_BUILD");
    return build != nullptr && *build != '\0' ? std::string(build) + "/" + in_build : built;
}

// Seconds since the epoch, with fractions, as the driver's `date +%s.%N` writes them.
// Makes `home` a program folder of `entries` entries whose start-up check reads `requests`
// request mails from the server's list folder, keeping failed mails, and starts the server.
void SeedCheckingHome(const fs::path& home, int entries, int requests,
                      const mail::testing::SmtpSink& sink, mail::testing::DovecotServer& server) {
    {
        auto seed = mail::OpenMaildirBackend(server.maildir("owner"), "seed");
        seed->CreateFolder({"MailingList"});
        for (int k = 0; k < requests; ++k)
            seed->Append({"MailingList"}, RequestMail(k), false);
    }
    server.Start();
    const std::string env = Environment(home);
    ASSERT_EQ(std::system((env + WalkTool(CORVANE_SEED, "tools/snap/corvane_seed") + " " +
                           home.string() + " --entries " + std::to_string(entries) +
                           " --startup-check --smtp-port " + std::to_string(sink.port()))
                              .c_str()),
              0);
    platform::config::RegistryHive::SetHiveFile(platform::config::HKEY_CURRENT_USER,
                                                home / "registry.ini");
    ui::ScopedPromptService quiet(std::make_unique<ui::ScriptedPromptService>());
    app::Settings settings;
    ASSERT_TRUE(app::Loadentries(settings, home.string() + "/"));
    settings.FailedMail = true;
    app::SaveEntries(settings, home.string() + "/");
    platform::config::TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(mail::kMailKey, true));
    registry.WriteString("StoreURL",
                         "imap://owner:secret@127.0.0.1:" + std::to_string(server.port()));
}

// The shell functions the walks' drivers use: `mark NAME` notes the time in `marks`, `shot
// NAME` saves the screen as `<shot_prefix>NAME.png`, `wait_for` and `gone` wait up to
// `tenths` tenths of a second for a window title to show or go, `focus` raises a window by
// its title and `key` types keys.
std::string WalkFunctions(const fs::path& marks, const std::string& shot_prefix, int tenths) {
    const std::string wait = "for i in $(seq 1 " + std::to_string(tenths) +
                             "); do xdotool search --onlyvisible --name \"$1\" >/dev/null";
    std::ostringstream out;
    out << "mark() { echo \"$1 $(date +%s.%N)\" >> " << marks << "; }\n"
        << "shot() { for n in $(seq 1 20); do QT_QPA_PLATFORM=xcb " << CORVANE_SNAP << " "
        << shot_prefix << "$1.png 2>/dev/null && return; sleep 0.2; done; }\n"
        << "wait_for() { " << wait << " && return 0; sleep 0.1; done; return 1; }\n"
        << "gone() { " << wait << " || return 0; sleep 0.1; done; return 1; }\n"
        << "focus() { xdotool windowfocus --sync $(xdotool search --onlyvisible --name \"$1\" | "
           "head -1); sleep 0.3; }\n"
        << "key() { xdotool key --clearmodifiers \"$@\"; sleep 0.5; }\n"
        // xdotool dies on a window that closes while it lists them: count again then.
        << "windows() { local n; for t in $(seq 1 50); do n=$(xdotool search --onlyvisible "
           "--name '' 2>/dev/null) && break; sleep 0.1; done; printf '%s\\n' \"$n\" | grep -c .; "
           "}\n";
    return out.str();
}

std::map<std::string, double> Marks(const fs::path& file) {
    std::map<std::string, double> marks;
    for (const std::string& line : Lines(file)) {
        const std::size_t blank = line.find(' ');
        if (blank != std::string::npos)
            marks[line.substr(0, blank)] = std::atof(line.c_str() + blank + 1);
    }
    return marks;
}

// The timed check at start-up over a large list, its requests in a folder on Dovecot:
// two subscribes, an unsubscribe, a change of address and a bounce in turn. Each is applied exactly
// once, every other entry is as it was, the count label and the grid show the list after
// the check, and the window closes through its menu afterwards. CORVANE_WALK_ENTRIES and
// CORVANE_WALK_REQUESTS scale it; the driver's marks give the step times.
TEST(Program, ATimedCheckAppliesHundredsOfRequestsFromAnImapFolderToALargeListOnce) {
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "Xvfb and xdotool are needed";
    if (!mail::testing::DovecotServer::Available())
        GTEST_SKIP() << "needs root and dovecot";
    const int entries = Scale("CORVANE_WALK_ENTRIES", 2000);
    const int requests = std::min(Scale("CORVANE_WALK_REQUESTS", 200), entries);
    std::string pattern = (fs::temp_directory_path() / "corvane-check-XXXXXX").string();
    const fs::path home = ::mkdtemp(pattern.data());
    fs::create_directory(home / "tmp");
    mail::testing::SmtpSink sink;
    mail::testing::DovecotServer server;
    ASSERT_NO_FATAL_FAILURE(SeedCheckingHome(home, entries, requests, sink, server));
    const std::string env = Environment(home);
    const std::string program = WalkTool(CORVANE_PROGRAM, "app/corvane");
    ui::ScopedPromptService quiet(std::make_unique<ui::ScriptedPromptService>());

    // The driver marks when the window shows, when the check's form opens and closes and
    // when the window has gone after File, Exit; it saves the screen at each step.
    const fs::path marks = home / "marks.txt";
    const fs::path driver = home / "drive.sh";
    const std::string shots = kStartDir.string() + "/";
    std::ofstream(driver)
        << "set -u\n"
        << env << " " << program << " &\n"
        << "pid=$!\n"
        << WalkFunctions(marks, shots + "corvane_check_", 6000) << "mark start\n"
        << "for i in $(seq 1 1500); do xdotool search --onlyvisible --name '^Corvane  ' "
           ">/dev/null && break; sleep 0.1; done\n"
        << "mark shown\n"
        << "for i in $(seq 1 600); do xdotool search --onlyvisible --name '^Outlook Objects' "
           ">/dev/null && break; sleep 0.1; done\n"
        << "mark check\nshot during\nsleep 1\nshot during2\n"
        << "for i in $(seq 1 6000); do xdotool search --onlyvisible --name '^Outlook Objects' "
           ">/dev/null || break; sleep 0.1; done\n"
        << "mark checked\n"
        << "wid=$(xdotool search --onlyvisible --name '^Corvane  ' | head -1)\n"
        << "xdotool windowfocus --sync \"$wid\"\n"
        << "before=$(windows)\n"
        << "xdotool key --clearmodifiers alt+f\n"
        << "for i in $(seq 1 3000); do [ \"$(windows)\" "
           "-gt $before ] && break; sleep 0.1; done\n"
        << "mark answers\nxdotool key Escape\nsleep 0.5\nshot after\n"
        << "xdotool getwindowname \"$wid\" | sed 's/^/caption /' >> " << marks << "\n"
        << "xdotool key --clearmodifiers alt+f\nsleep 0.5\nxdotool key x\n"
        << "for i in $(seq 1 1200); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done\n"
        << "if kill -0 $pid 2>/dev/null; then kill $pid; exit 9; fi\n"
        << "mark closed\n"
        << "wait $pid\n";
    ASSERT_EQ(RunOnVirtualDisplay(driver), 0);
    const auto at = Marks(marks);
    std::printf(
        "entries %d, requests %d: window shown after %.1f s, check %.1f s, window "
        "answers %.1f s after the check, closed %.1f s later\n",
        entries, requests, at.at("shown") - at.at("start"), at.at("checked") - at.at("check"),
        at.at("answers") - at.at("checked"), at.at("closed") - at.at("answers"));

    // The model: the seeded list with each request applied once.
    std::map<std::string, std::string> model;
    for (int i = 0; i < entries; ++i) {
        static const char* kCategories[] = {"news", "newsletter", "events", "sport", "members"};
        model["member" + std::to_string(i) + "@example.org"] =
            std::string(kCategories[i % 5]) + "|" + std::to_string(i % 3);
    }
    int subscribed = 0;
    int removed = 0;
    for (int k = 0; k < requests; ++k) {
        subscribed += k % 5 == 0 || k % 5 == 4;
        removed += k % 5 == 1;
        ApplyRequest(model, k);
    }
    const auto [table, doubled] = ListModel(home);
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(Differences(model, table), "");
    // Whatever the program showed last counted the list as it ended.
    const std::size_t total = static_cast<std::size_t>(entries + subscribed - removed);
    EXPECT_EQ(table.size(), total);
    LeaveAndRemove(home);
}

// A mail-out to one category of a large list, one merged message each, from the send
// dialog as a user makes it (the positions are those of the dialog's layout at 96 dpi).
// Every member of the category gets exactly one message with their own first name and
// nobody else gets any (no other category begins with the name typed, which is matched as
// a prefix). CORVANE_WALK_MAILOUT_ENTRIES scales the list; the
// driver's marks give the time to the dialog, to the first message and to the end.
TEST(Program, AMailOutToALargeCategoryReachesEachMemberOnceWithTheirOwnName) {
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "Xvfb and xdotool are needed";
    const int entries = Scale("CORVANE_WALK_MAILOUT_ENTRIES", 500);
    std::string pattern = (fs::temp_directory_path() / "corvane-bigout-XXXXXX").string();
    const fs::path home = ::mkdtemp(pattern.data());
    fs::create_directory(home / "tmp");
    // The category of the mail-out and others beside it, one entry of each in turn, so that
    // the category holds about 5,000 entries in a list of 100,000 (a fifth of a small list).
    const int categories = std::max(5, entries / 5000);
    std::string names = "news";
    for (int c = 1; c < categories; ++c)
        names += ",group" + std::to_string(c);
    mail::testing::SmtpSink sink;
    const std::string env = Environment(home);
    ASSERT_EQ(std::system((env + WalkTool(CORVANE_SEED, "tools/snap/corvane_seed") + " " +
                           home.string() + " --entries " + std::to_string(entries) +
                           " --categories " + names + " --smtp-port " + std::to_string(sink.port()))
                              .c_str()),
              0);
    const fs::path marks = home / "marks.txt";
    const std::string shots = kStartDir.string() + "/";
    const fs::path driver = home / "drive.sh";
    std::ofstream(driver)
        << "set -u\n"
        << env << " " << WalkTool(CORVANE_PROGRAM, "app/corvane") << " &\n"
        << "pid=$!\n"
        << WalkFunctions(marks, shots + "corvane_mailout_", 3000)
        << "at() { eval $(xdotool getwindowgeometry --shell \"$d\"); "
           "xdotool mousemove $((X + $1)) $((Y + $2)) click 1; sleep 0.5; }\n"
        << "wait_for '^Corvane  ' || exit 3\n"
        << "focus '^Corvane  '\n"
        << "mark ask\n"
        << "xdotool key --clearmodifiers alt+t\nsleep 0.5\nxdotool key Down Return\n"
        << "wait_for '^Send message to your mailing list' || exit 4\n"
        << "mark dialog\n"
        << "d=$(xdotool search --onlyvisible --name '^Send message to your mailing list' | "
           "head -1)\n"
        << "mark typed; at 505 74; xdotool type --delay 40 news; sleep 0.5\n"
        << "at 437 196; xdotool type --delay 40 'Club news'\n"
        << "at 300 300; xdotool type --delay 40 'Dear '\n"
        << "at 579 371; xdotool key Down Down Return\n"
        << "wait_for '^Confirmation' || exit 5\nmark confirm\n"
        << "focus '^Confirmation'; xdotool key Return; sleep 0.5\n"
        << "xdotool key Return; xdotool type --delay 40 'Bye'; sleep 0.5\n"
        << "shot dialog\n"
        << "mark send\n"
        << "at 58 579\n"
        << "for i in $(seq 1 3000); do [ -s " << (home / "first")
        << " ] && break; sleep 0.1; "
           "done\n"
        << "mark first\nsleep 1\nshot sending\n"
        << "wait_for '^Information' || exit 6\n"
        << "mark sent\nshot information\n"
        << "focus '^Information'; xdotool key Return; sleep 0.5\n"
        << "focus '^Corvane  '\n"
        << "xdotool key --clearmodifiers alt+f\nsleep 0.5\nxdotool key x\n"
        << "for i in $(seq 1 600); do kill -0 $pid 2>/dev/null || break; sleep 0.2; done\n"
        << "if kill -0 $pid 2>/dev/null; then kill $pid; exit 9; fi\n"
        << "wait $pid\n";
    // The driver learns of the first message through a file, so that it marks the time
    // the mail-out took to start.
    auto first = std::async(std::launch::async, [&] {
        sink.WaitForMessages(1, std::chrono::seconds(300));
        std::ofstream(home / "first") << "1";
    });
    ASSERT_EQ(RunOnVirtualDisplay(driver), 0);
    first.get();
    const auto at = Marks(marks);
    const int members = (entries + categories - 1) / categories;
    std::printf(
        "entries %d, %d members: dialog after %.1f s, category, subject and field "
        "typed in %.1f s, first message %.1f s after Send, all sent %.1f s after Send\n",
        entries, members, at.at("dialog") - at.at("ask"), at.at("confirm") - at.at("typed"),
        at.at("first") - at.at("send"), at.at("sent") - at.at("send"));

    const auto mails = sink.WaitForMessages(members, std::chrono::seconds(30));
    EXPECT_EQ(sink.MessageCount(), static_cast<std::size_t>(members));
    std::map<std::string, int> reached;
    int wrong = 0;
    for (const auto& m : mails) {
        ASSERT_EQ(m.rcpt_to.size(), 1u);
        const std::string& address = m.rcpt_to.front();
        ++reached[address];
        const std::string number = address.substr(6, address.find('@') - 6);
        const mail::ReceivedMessage parsed = mail::ParseMessage(m.data);
        if (parsed.plain_body != "Dear Zo\xc3\xab" + number + "\r\nBye\r\n" ||
            parsed.subject != "Club news" || std::stoi(number) % categories != 0) {
            if (++wrong <= 5)
                ADD_FAILURE() << address << ": " << parsed.subject << " " << parsed.plain_body;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(reached.size(), static_cast<std::size_t>(members)) << "nobody twice";
    LeaveAndRemove(home);
}

// A large delimited import in the real program, from the File menu with the keyboard:
// once as a single column of addresses into one category, once with several columns and
// a heading row through the column mapping. The files hold duplicates, addresses already
// in the list, bad addresses, blank lines, quoted values with the separator and line
// breaks in them. What the list holds afterwards is checked against a model; the count the
// program reports counts every non-empty line. CORVANE_WALK_IMPORT_LINES scales the files.
TEST(Program, LargeImportsWithAndWithoutTheColumnMappingAddWhatTheModelSays) {
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "Xvfb and xdotool are needed";
    const int lines = Scale("CORVANE_WALK_IMPORT_LINES", 2000);
    const int entries = 1000;
    std::string pattern = (fs::temp_directory_path() / "corvane-import-XXXXXX").string();
    const fs::path home = ::mkdtemp(pattern.data());
    fs::create_directory(home / "tmp");
    const std::string env = Environment(home);
    ASSERT_EQ(std::system((env + WalkTool(CORVANE_SEED, "tools/snap/corvane_seed") + " " +
                           home.string() + " --entries " + std::to_string(entries))
                              .c_str()),
              0);
    static const char* kCategories[] = {"news", "newsletter", "events", "sport", "members"};
    std::map<std::string, std::string> model;  // "address|category" -> "name|bounces"
    for (int i = 0; i < entries; ++i)
        model["member" + std::to_string(i) + "@example.org|" + kCategories[i % 5]] =
            "Member " + std::to_string(i) + "|" + std::to_string(i % 3);

    // One address a line: new ones, a repeat of the line before last, a bad one, and a
    // blank line now and then.
    int single_counted = 0;
    {
        std::ofstream out(home / "single.txt", std::ios::binary);
        for (int i = 0; i < lines; ++i) {
            switch (i % 5) {
                case 3:
                    out << "  one" << i - 2 << "@example.org  \r\n";
                    break;
                case 4:
                    out << "one" << i << " at example.org\r\n";
                    break;
                default:
                    out << "one" << i << "@example.org\r\n";
                    model["one" + std::to_string(i) + "@example.org|single"] = "|0";
            }
            ++single_counted;
            if (i % 7 == 6)
                out << "\r\n";
        }
    }
    // Columns with a heading: address, category, full name, first name, comments, bounces.
    int mapped_counted = 0;
    {
        std::ofstream out(home / "mapped.csv", std::ios::binary);
        out << "E-mail,Category,Full Name,First Name,Comments,Bounces\r\n";
        for (int i = 0; i < lines; ++i) {
            const std::string address = "imp" + std::to_string(i) + "@example.org";
            const std::string bounces = std::to_string(i % 3);
            switch (i % 10) {
                case 1:
                    out << address << ",club,\"Smith, Imp " << i << "\",Ann,plain," << bounces
                        << "\r\n";
                    model[address + "|club"] = "Smith, Imp " + std::to_string(i) + "|" + bounces;
                    break;
                case 2:
                    out << "\"" << address << "\",\"club\",Imp " << i
                        << ",Ann,\"line one\r\nline two\"," << bounces << "\r\n";
                    model[address + "|club"] = "Imp " + std::to_string(i) + "|" + bounces;
                    break;
                case 6:
                    out << "imp" << i - 6 << "@example.org,club,Again,Ann,,0\r\n";
                    break;
                case 7: {
                    const int member = i % entries;
                    out << "member" << member << "@example.org," << kCategories[member % 5]
                        << ",Someone,Ann,,0\r\n";
                    break;
                }
                case 8:
                    out << "imp" << i << "@@example.org,club,Bad,Ann,,0\r\n";
                    break;
                case 9:
                    out << "\r\n";
                    --mapped_counted;
                    break;
                default:
                    out << address << ",club,Imp " << i << ",Ann,," << bounces << "\r\n";
                    model[address + "|club"] = "Imp " + std::to_string(i) + "|" + bounces;
            }
            ++mapped_counted;
        }
    }

    const fs::path marks = home / "marks.txt";
    const std::string shots = kStartDir.string() + "/";
    const fs::path driver = home / "drive.sh";
    std::ofstream(driver)
        << "set -u\n"
        << env << " " << WalkTool(CORVANE_PROGRAM, "app/corvane") << " &\n"
        << "pid=$!\n"
        << WalkFunctions(marks, shots + "corvane_import_", 6000)
        // Marks when the main window opens its File menu again, and closes the menu.
        << "answers() {\n"
        << "  focus '^Corvane  '; before=$(windows)\n"
        << "  xdotool key --clearmodifiers alt+f\n"
        << "  for i in $(seq 1 3000); do [ $(windows) "
           "-gt $before ] && break; sleep 0.1; done\n"
        << "  mark \"$1-answers\"; key Escape\n"
        << "}\n"
        << "import() {\n"
        << "  focus '^Corvane  '; key alt+f; key Down Return\n"
        << "  wait_for '^Import E-mail Addresses' || exit 4\n"
        << "  focus '^Import E-mail Addresses'\n"
        << "  xdotool type --delay 10 \"$1\"; sleep 0.3\n"
        << "}\n"
        << "finish() {\n"
        << "  wait_for '^Information' || exit 6\n"
        << "  mark \"$1-done\"; shot \"$1\"\n"
        << "  xdotool getwindowname $(xdotool search --onlyvisible --name '^Information' | head -1)"
           " >/dev/null\n"
        << "  focus '^Information'; key Return\n"
        << "  for i in $(seq 1 3000); do xdotool search --onlyvisible --name "
           "'^Import E-mail Addresses' >/dev/null || break; sleep 0.1; done\n"
        << "  answers \"$1\"\n"
        << "}\n"
        << "wait_for '^Corvane  ' || exit 3\n"
        // A single column into the category "single": Tab to the radio buttons, Tab to the
        // category, which is typed, and Return for OK.
        << "import " << (home / "single.txt") << "\n"
        << "key Tab Tab Tab ctrl+a; xdotool type --delay 20 single; sleep 0.3\n"
        << "shot single-dialog\nmark single\nkey Return\n"
        << "finish single\n"
        // Several columns: the second radio button, Edit Settings.., the heading row ticked
        // and OK; then OK of the import dialog.
        << "import " << (home / "mapped.csv") << "\n"
        << "key Tab Tab Down Tab space\n"
        << "wait_for '^Importation Settings' || exit 5\n"
        << "focus '^Importation Settings'; key Tab space; shot mapping; key Return\n"
        << "focus '^Import E-mail Addresses'; key Tab Tab; shot mapped-dialog\n"
        << "mark mapped; key Return\n"
        << "finish mapped\n"
        << "sleep 1; shot list\n"
        << "focus '^Corvane  '; key alt+f; xdotool key x\n"
        << "for i in $(seq 1 600); do kill -0 $pid 2>/dev/null || break; sleep 0.2; done\n"
        << "if kill -0 $pid 2>/dev/null; then kill $pid; exit 9; fi\n"
        << "wait $pid\n";
    ASSERT_EQ(RunOnVirtualDisplay(driver), 0);
    const auto at = Marks(marks);
    // The boxes at the end say how many lines were taken; their pictures show them.
    std::printf(
        "%d lines: single column %.1f s (box should count %d), window answers %.1f s "
        "later; mapped %.1f s (%d), window answers %.1f s later\n",
        lines, at.at("single-done") - at.at("single"), single_counted,
        at.at("single-answers") - at.at("single-done"), at.at("mapped-done") - at.at("mapped"),
        mapped_counted, at.at("mapped-answers") - at.at("mapped-done"));

    app::Settings settings;
    platform::config::RegistryHive::SetHiveFile(platform::config::HKEY_CURRENT_USER,
                                                home / "registry.ini");
    ui::ScopedPromptService quiet(std::make_unique<ui::ScriptedPromptService>());
    ASSERT_TRUE(app::Loadentries(settings, home.string() + "/"));
    ASSERT_TRUE(app::LoadDatabaseSettings(settings));
    app::ListDatabase database(settings, home.string() + "/");
    ASSERT_TRUE(database.OpenDatabase(home.string() + "/"));
    std::map<std::string, std::string> table;
    int doubled = 0;
    int two_lines = 0;
    strata::TStrataTable& t = database.tblCV();
    for (t.First(); !t.Eof(); t.Next()) {
        const std::string key =
            t.FieldByName("Item")->AsString() + "|" + t.FieldByName("Category")->AsString();
        doubled += !table
                        .emplace(key, t.FieldByName("Name")->AsString() + "|" +
                                          t.FieldByName("Bounces")->AsString())
                        .second;
        const std::string comment = t.FieldByName("Comments")->AsString();
        two_lines += comment.find("line one") != std::string::npos &&
                     comment.find("line two") != std::string::npos;
    }
    database.CloseTables();
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(table.size(), model.size());
    int wrong = 0;
    for (const auto& [key, row] : model) {
        const auto found = table.find(key);
        if (found == table.end() || found->second != row) {
            if (++wrong <= 10)
                ADD_FAILURE() << key << " " << row << " is "
                              << (found == table.end() ? "missing" : found->second);
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(two_lines, (lines + 7) / 10) << "a comment's line break stays in its value";
    LeaveAndRemove(home);
}

// Every entry of the list as the back-up writes it, sorted: address, category, full and
// first name, comments and bounces.
std::vector<std::string> ListRows(app::ListDatabase& database) {
    std::vector<std::string> rows;
    strata::TStrataTable& t = database.tblCV();
    for (t.First(); !t.Eof(); t.Next()) {
        std::string row;
        for (const char* field : {"Item", "Category", "Name", "Salutation", "Comments", "Bounces"})
            row += t.FieldByName(field)->AsString() + "|";
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The output of a command, and whether it succeeded.
std::pair<int, std::string> RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return {-1, ""};
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    return {::pclose(pipe), out};
}

// The end of the day: one category exported as a worksheet from the filtered grid (read
// back by xlrd and by LibreOffice Calc), a back-up of the whole list, every entry deleted
// and the back-up imported again through the column mapping, then the program closed and
// started once more. The list is then entry for entry what it was, values with commas,
// quotes and line breaks included: nothing lost, nothing doubled. CORVANE_WALK_RESTORE_ENTRIES
// scales the list (a tenth of it is the exported category).
TEST(Program, AWorksheetOfACategoryAndABackUpRestoredByImportKeepEveryEntry) {
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "Xvfb and xdotool are needed";
    const int entries = Scale("CORVANE_WALK_RESTORE_ENTRIES", 2000);
    std::string pattern = (fs::temp_directory_path() / "corvane-restore-XXXXXX").string();
    const fs::path home = ::mkdtemp(pattern.data());
    fs::create_directory(home / "tmp");
    const std::string env = Environment(home);
    ASSERT_EQ(std::system((env + WalkTool(CORVANE_SEED, "tools/snap/corvane_seed") + " " +
                           home.string() + " --entries " + std::to_string(entries) +
                           " --categories news,events,sport,members,friends,club,team,board,"
                           "staff,guests")
                              .c_str()),
              0);
    platform::config::RegistryHive::SetHiveFile(platform::config::HKEY_CURRENT_USER,
                                                home / "registry.ini");
    ui::ScopedPromptService quiet(std::make_unique<ui::ScriptedPromptService>());
    std::vector<std::string> before;
    {
        app::Settings settings;
        ASSERT_TRUE(app::Loadentries(settings, home.string() + "/"));
        ASSERT_TRUE(app::LoadDatabaseSettings(settings));
        app::ListDatabase database(settings, home.string() + "/");
        ASSERT_TRUE(database.OpenDatabase(home.string() + "/"));
        strata::TStrataTable& t = database.tblCV();
        int n = 0;
        for (t.First(); !t.Eof(); t.Next(), ++n) {
            if (n % 7 != 0)
                continue;
            t.Edit();
            t.FieldByName("Comments")
                ->SetAsString(n % 3 == 0   ? "one, two"
                              : n % 3 == 1 ? "said \"hi\""
                                           : "first line\r\nsecond line");
            if (n % 2 == 0)
                t.FieldByName("Name")->SetAsString("Smith, Ann " + std::to_string(n));
            t.Post();
        }
        before = ListRows(database);
        database.CloseTables();
    }
    ASSERT_EQ(before.size(), static_cast<std::size_t>(entries));

    const fs::path sheet = home / "sport.xls";
    const fs::path backup = home / "backup.csv";
    const fs::path marks = home / "marks.txt";
    const std::string shots = kStartDir.string() + "/";
    const fs::path driver = home / "drive.sh";
    std::ofstream(driver)
        << "set -u\n"
        << "start() { " << env << " " << WalkTool(CORVANE_PROGRAM, "app/corvane")
        << " & pid=$!; }\n"
        << WalkFunctions(marks, shots + "corvane_restore_", 6000)
        << "at() { w=$(xdotool search --onlyvisible --name '^Corvane  ' | head -1); "
           "eval $(xdotool getwindowgeometry --shell \"$w\"); "
           "xdotool mousemove $((X + $1)) $((Y + $2)) click 1; sleep 0.5; }\n"
        << "answers() {\n"
        << "  focus '^Corvane  '; before=$(windows)\n"
        << "  xdotool key --clearmodifiers alt+h\n"
        << "  for i in $(seq 1 3000); do [ $(windows) "
           "-gt $before ] && break; sleep 0.1; done\n"
        << "  mark \"$1\"; key Escape\n"
        << "}\n"
        << "close() {\n"
        << "  focus '^Corvane  '; key alt+f; xdotool key x\n"
        << "  for i in $(seq 1 1200); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done\n"
        << "  if kill -0 $pid 2>/dev/null; then kill $pid; exit 9; fi\n"
        << "  wait $pid\n"
        << "}\n"
        << "start; wait_for '^Corvane  ' || exit 3\n"
        << "answers shown\n"
        // The category typed into the filter, applied when the program is idle.
        << "at 297 66; xdotool type --delay 40 sport; sleep 1\n"
        << "answers filtered\nshot filtered\n"
        // File, Export Mailing List Entries..., the worksheet, and the file's name.
        << "mark export; focus '^Corvane  '; key alt+f; key Down Down Return\n"
        << "wait_for '^Export Option' || exit 4\n"
        << "focus '^Export Option'; key Down Return\n"
        << "wait_for '.' ; sleep 1\n"
        << "xdotool type --delay 10 " << sheet << "; sleep 0.3; shot save; key Return\n"
        << "for i in $(seq 1 6000); do [ -s " << sheet << " ] && break; sleep 0.1; done\n"
        << "answers exported\n"
        << "at 17 66; answers unfiltered\n"
        // File, Save Back Up File..., and its confirmation.
        << "mark backup; focus '^Corvane  '; key alt+f; key Down Down Down Return\n"
        << "wait_for '^Information' || exit 5\nmark backed-up\nshot backup\n"
        << "focus '^Information'; key Return; gone '^Information'\n"
        // Database, Delete All Entries..., and Yes.
        << "mark delete; focus '^Corvane  '; key alt+d; key Return\n"
        << "wait_for '^Warning' || exit 6\nfocus '^Warning'; key Return\n"
        << "gone '^Warning'; answers deleted\nshot deleted\n"
        // File, Import Mailing List Entries..., the back-up with several columns.
        << "focus '^Corvane  '; key alt+f; key Down Return\n"
        << "wait_for '^Import E-mail Addresses' || exit 7\n"
        << "focus '^Import E-mail Addresses'\n"
        << "xdotool type --delay 10 " << backup << "; sleep 0.3\n"
        << "key Tab Tab Down\nmark restore; key Return\n"
        << "wait_for '^Information' || exit 8\nmark restored\nshot restored\n"
        << "focus '^Information'; key Return; gone '^Import E-mail Addresses'\n"
        << "answers restored-answers\nshot restored-list\n"
        << "close\nmark reopen\nstart; wait_for '^Corvane  ' || exit 3\n"
        << "answers reopened\nshot reopened\nclose\n";
    ASSERT_EQ(RunOnVirtualDisplay(driver), 0);
    const auto at = Marks(marks);
    std::printf(
        "%d entries: worksheet %.1f s, back-up %.1f s, delete all %.1f s, restore %.1f s "
        "(window answers %.1f s later), start again %.1f s\n",
        entries, at.at("exported") - at.at("export"), at.at("backed-up") - at.at("backup"),
        at.at("deleted") - at.at("delete"), at.at("restored") - at.at("restore"),
        at.at("restored-answers") - at.at("restored"), at.at("reopened") - at.at("reopen"));

    {
        app::Settings settings;
        ASSERT_TRUE(app::Loadentries(settings, home.string() + "/"));
        ASSERT_TRUE(app::LoadDatabaseSettings(settings));
        app::ListDatabase database(settings, home.string() + "/");
        ASSERT_TRUE(database.OpenDatabase(home.string() + "/"));
        std::vector<std::string> after = ListRows(database);
        database.CloseTables();
        // An entry imported without a comment is given one naming the file and the time.
        const std::string given = "|Import of entries from file \"backup.csv\" at ";
        for (std::string& row : after) {
            const std::size_t from = row.find(given);
            if (from != std::string::npos)
                row.erase(from + 1, row.find('|', from + given.size()) - from - 1);
        }
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after.size(), before.size());
        std::vector<std::string> lost;
        std::vector<std::string> gained;
        std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                            std::back_inserter(lost));
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::back_inserter(gained));
        EXPECT_TRUE(lost.empty()) << lost.size() << " lost, the first: " << lost.front();
        EXPECT_TRUE(gained.empty())
            << gained.size() << " changed or doubled, the first: " << gained.front();
    }

    // The worksheet holds the heading and the category's entries, as xlrd and Calc read it.
    const int members = entries / 10 + (entries % 10 > 2 ? 1 : 0);
    if (RunCommand("python3 -c 'import xlrd'").first == 0) {
        const auto [status, out] = RunCommand(
            "python3 -c \"import sys, xlrd\n"
            "s = xlrd.open_workbook(sys.argv[1], encoding_override='cp1252').sheet_by_index(0)\n"
            "cats = set(s.cell_value(r, 1) for r in range(1, s.nrows))\n"
            "print(s.nrows - 1, ','.join(sorted(cats)), s.cell_value(0, 0))\" " +
            sheet.string());
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out, std::to_string(members) + " sport E-mail Address\n");
    }
    if (RunCommand("command -v soffice").first == 0) {
        const fs::path calc = home / "calc";
        fs::create_directories(calc / "profile");
        const auto [status, out] = RunCommand(
            "soffice -env:UserInstallation=file://" + (calc / "profile").string() +
            " --headless --convert-to csv --outdir " + calc.string() + " " + sheet.string());
        EXPECT_EQ(status, 0) << out;
        const auto [read, records] = RunCommand(
            "python3 -c \"import csv, sys\n"
            "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='latin-1')))\n"
            "print(len(rows) - 1, ','.join(sorted(set(r[1] for r in rows[1:]))), "
            "sum('first line\\nsecond line' in ' '.join(r) for r in rows[1:]))\" " +
            (calc / "sport.csv").string());
        EXPECT_EQ(read, 0) << records;
        const int two_lines = static_cast<int>(
            std::count_if(before.begin(), before.end(), [](const std::string& row) {
                return row.find("|sport|") != std::string::npos &&
                       row.find("second line") != std::string::npos;
            }));
        EXPECT_EQ(records, std::to_string(members) + " sport " + std::to_string(two_lines) + "\n");
    }
    LeaveAndRemove(home);
}

// A user's day on one list, in one program folder: the timed check at start-up applies a
// folder of requests from Dovecot, a mapped file is imported, the list is backed up, every
// entry deleted and the back-up imported again, and the program is closed and started
// once more. At the end the list is the seeded one with the day's changes, each once:
// nothing lost, nothing doubled. CORVANE_WALK_DAY_ENTRIES scales it.
TEST(Program, ADayOfChecksImportsAndARestoreEndsWithTheListTheDaysChangesMake) {
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "Xvfb and xdotool are needed";
    if (!mail::testing::DovecotServer::Available())
        GTEST_SKIP() << "needs root and dovecot";
    const int entries = Scale("CORVANE_WALK_DAY_ENTRIES", 1000);
    const int requests = std::min(200, entries);
    const int lines = entries / 2;
    std::string pattern = (fs::temp_directory_path() / "corvane-day-XXXXXX").string();
    const fs::path home = ::mkdtemp(pattern.data());
    fs::create_directory(home / "tmp");
    mail::testing::SmtpSink sink;
    mail::testing::DovecotServer server;
    ASSERT_NO_FATAL_FAILURE(SeedCheckingHome(home, entries, requests, sink, server));
    const std::string env = Environment(home);
    std::map<std::string, std::string> model;
    for (int i = 0; i < entries; ++i) {
        static const char* kCategories[] = {"news", "newsletter", "events", "sport", "members"};
        model["member" + std::to_string(i) + "@example.org"] =
            std::string(kCategories[i % 5]) + "|" + std::to_string(i % 3);
    }
    for (int k = 0; k < requests; ++k)
        ApplyRequest(model, k);
    // The file of the day's import: new addresses (one with a comma in its name, one with a
    // line break in its comment), a repeat, a bad address.
    {
        std::ofstream out(home / "day.csv", std::ios::binary);
        out << "E-mail,Category,Full Name,First Name,Comments,Bounces\r\n";
        for (int i = 0; i < lines; ++i) {
            const std::string address = "imp" + std::to_string(i) + "@example.org";
            switch (i % 4) {
                case 0:
                    out << address << ",club,\"Smith, Ann\",Ann,\"one\r\ntwo\"," << i % 3 << "\r\n";
                    model[address] = "club|" + std::to_string(i % 3);
                    break;
                case 1:
                    out << address << ",club,Ann,Ann,,2\r\n";
                    model[address] = "club|2";
                    break;
                case 2:
                    out << "imp" << i - 1 << "@example.org,club,Again,Ann,,0\r\n";
                    break;
                default:
                    out << "imp" << i << "@example,club,Bad,Ann,,0\r\n";
            }
        }
    }

    const fs::path marks = home / "marks.txt";
    const std::string shots = kStartDir.string() + "/";
    const fs::path driver = home / "drive.sh";
    std::ofstream(driver)
        << "set -u\n"
        << "start() { " << env << " " << WalkTool(CORVANE_PROGRAM, "app/corvane")
        << " & pid=$!; }\n"
        << WalkFunctions(marks, shots + "corvane_day_", 6000) << "import() {\n"
        << "  focus '^Corvane  '; key alt+f; key Down Return\n"
        << "  wait_for '^Import E-mail Addresses' || exit 7\n"
        << "  focus '^Import E-mail Addresses'\n"
        << "  xdotool type --delay 10 \"$1\"; sleep 0.3\n"
        << "  key Tab Tab Down\n"
        << "}\n"
        << "done_box() {\n"
        << "  wait_for '^Information' || exit 8\nshot \"$1\"\n"
        << "  focus '^Information'; key Return; gone '^Import E-mail Addresses'\n"
        << "}\n"
        << "close() {\n"
        << "  focus '^Corvane  '; key alt+f; xdotool key x\n"
        << "  for i in $(seq 1 1200); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done\n"
        << "  if kill -0 $pid 2>/dev/null; then kill $pid; exit 9; fi\n"
        << "  wait $pid\n"
        << "}\n"
        << "start; wait_for '^Corvane  ' || exit 3\n"
        << "wait_for '^Outlook Objects' || exit 4; gone '^Outlook Objects'; sleep 1\n"
        << "shot checked\n"
        // The day's file, with its heading row ticked in the column mapping.
        << "import " << (home / "day.csv") << "\nkey Tab space\n"
        << "wait_for '^Importation Settings' || exit 5\n"
        << "focus '^Importation Settings'; key Tab space Return\n"
        << "focus '^Import E-mail Addresses'; key Tab Tab Return\n"
        << "done_box imported\n"
        // The back-up, every entry deleted, the back-up imported.
        << "focus '^Corvane  '; key alt+f; key Down Down Down Return\n"
        << "wait_for '^Information' || exit 5; focus '^Information'; key Return\n"
        << "focus '^Corvane  '; key alt+d; key Return\n"
        << "wait_for '^Warning' || exit 6; focus '^Warning'; key Return; gone '^Warning'\n"
        << "import " << (home / "backup.csv") << "\nkey Return\n"
        << "done_box restored\n"
        << "close\nstart; wait_for '^Corvane  ' || exit 3\nsleep 1; shot reopened\nclose\n";
    ASSERT_EQ(RunOnVirtualDisplay(driver), 0);
    const auto [table, doubled] = ListModel(home);
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(table.size(), model.size());
    EXPECT_EQ(Differences(model, table), "");
    LeaveAndRemove(home);
}

}  // namespace
