// End to end: request mails as real RFC 5322 messages (with RFC 3464
// delivery status notifications and out-of-office replies) in the embedded
// Maildir store and in Dovecot over IMAP, processed into the list;
// acknowledgements and forwards arrive at an SMTP sink.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/list/recipient_cache.h"
#include "app/mail/acknowledgement.h"
#include "app/mail/forwarding.h"
#include "app/mail/request_extraction.h"
#include "platform/mail/mail_store.h"
#include "platform/mail/store_backend.h"
#include "tests/app/list/list_test_support.h"
#include "tests/platform/mail/peers.h"

namespace app {
namespace {

using namespace testing_support;

std::string Request(const std::string& from, const std::string& subject,
                    const std::string& body = "", const std::string& day = "01") {
    return "From: " + from + "\r\nTo: list@example.org\r\nSubject: " + subject + "\r\nDate: Tue, " +
           day + " Dec 2026 10:00:00 +0000\r\nMessage-ID: <" +
           std::to_string(std::hash<std::string>{}(from + subject + body)) +
           "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
           body + "\r\n";
}

std::string DeliveryFailure(const std::string& failed) {
    return "From: Mail Delivery System <MAILER-DAEMON@mx.example.org>\r\n"
           "To: list@example.org\r\nSubject: Undelivered Mail Returned to Sender\r\n"
           "Date: Wed, 02 Dec 2026 08:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/report; report-type=delivery-status; boundary=\"B\"\r\n\r\n"
           "--B\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
           "This is the mail system at host mx.example.org.\r\n\r\n"
           "<" +
           failed +
           ">: host mx.example.org said: 550 5.1.1 User unknown\r\n\r\n"
           "--B\r\nContent-Type: message/delivery-status\r\n\r\n"
           "Reporting-MTA: dns; mx.example.org\r\n\r\n"
           "Final-Recipient: rfc822; " +
           failed +
           "\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n"
           "--B--\r\n";
}

std::string OutOfOffice() {
    return Request("Away <away@example.org>", "Out of Office AutoReply: subscribe",
                   "I am away until Monday.");
}

class RequestProcessing : public ListTest {
  protected:
    void SetUp() override {
        OpenNew();
        settings.FailedMail = true;
        settings.RemoveOutofOffice = true;
        settings.SendAcknowledgement = true;
        settings.EmailMethod = kMethodSmtp;
        settings.memHeader = "Header";
        settings.memFooter = "Footer";
        settings.lbxneversubscribe.clear();
        settings.spnbouncemax = 3;
        context.mail_settings.smtp_host = "127.0.0.1";
        context.mail_settings.smtp_port = sink.port();
        context.mail_settings.from_address = "list@example.org";
        context.mail_settings.connect_timeout = std::chrono::seconds(10);
    }

    void OpenMaildir() {
        store = mail::MailStore::OpenMaildir(context.mail_settings, program.File("Mail"),
                                             "MailingList");
        context.store = store.get();
    }
    void OpenDovecot() {
        server.emplace();
        mail::OpenMaildirBackend(server->maildir("owner"), "seed")->CreateFolder({"MailingList"});
        server->Start();
        context.mail_settings.store_url =
            "imap://owner:secret@127.0.0.1:" + std::to_string(server->port());
        context.mail_settings.store_timeout = std::chrono::seconds(10);
        store = mail::MailStore::OpenImap(context.mail_settings);
        context.store = store.get();
    }
    mail::Folder& ListFolder() { return store->Root(1).SubFolder("MailingList"); }

    // One check of the list folder, with acknowledgements by SMTP.
    void Check() {
        Acknowledger acks(*entries, context);
        entries->OnSendAcknowledgement = [&](std::string_view a, std::string_view s) {
            acks.SendAcknowledgement(a, s);
        };
        ExtractEntries run(*entries, *store, nullptr);
        ASSERT_TRUE(run.OpenBtnClick());
        entries->OnSendAcknowledgement = nullptr;
    }

    void FillRequests(mail::Folder& folder) {
        const std::vector<std::string> requests = {
            Request("Ann Smith <ann@example.org>", "subscribe news"),
            Request("\"Doe, John\" <john@example.org>", "RE: re: join"),
            Request("Bob <bob@example.org>", "Hello", "please\r\nADD bob@example.org sport"),
            Request("Carl <carl@example.org>", "subscribe news", "", "02"),
            Request("Carl <carl@example.org>", "UNSUBSCRIBE all", "", "02"),
            Request("Dan <dan@example.org>", "subscribe"),
            Request("Dan <dan@example.org>", "change dan@example.org daniel@example.org"),
            OutOfOffice(),
            DeliveryFailure("ann@example.org"),
            Request("Eve <eve@example.org>", "what is this list?"),
        };
        for (const std::string& request : requests)
            folder.AppendMessage(request, false);
    }

    void ExpectProcessedList() {
        EXPECT_EQ(Rows(), (std::vector<std::string>{
                              "ann@example.org|news",
                              "bob@example.org|sport",
                              "daniel@example.org|Default",
                              "john@example.org|Default",
                          }));
        ASSERT_TRUE(entries->LocateEmailAddress("john@example.org"));
        // The mail layer gives the display name apart from the address, so
        // it is kept as written.
        EXPECT_EQ(database->tblCV().FieldByName("Name")->AsString(), "Doe, John");
        EXPECT_EQ(database->tblCV().FieldByName("Salutation")->AsString(), "John");
        ASSERT_TRUE(entries->LocateEmailAddress("ann@example.org"));
        EXPECT_EQ(database->tblCV().FieldByName("Bounces")->AsInteger(), 1);
        strata::TStrataTable& stats = database->tblStats();
        ASSERT_TRUE(stats.Locate("Date", db::Variant(db::EncodeDate(2026, 12, 1)), {}));
        EXPECT_EQ(stats.FieldByName("Subscribes")->AsInteger(), 4);
        EXPECT_EQ(stats.FieldByName("Unsubscribes")->AsInteger(), 0);
        ASSERT_TRUE(stats.Locate("Date", db::Variant(db::EncodeDate(2026, 12, 2)), {}));
        EXPECT_EQ(stats.FieldByName("Subscribes")->AsInteger(), 1);
        EXPECT_EQ(stats.FieldByName("Unsubscribes")->AsInteger(), 1);
        EXPECT_EQ(stats.FieldByName("Bounces")->AsInteger(), 1);
    }

    mail::testing::SmtpSink sink;
    MailContext context;
    std::optional<mail::testing::DovecotServer> server;  // outlives the store on it
    std::unique_ptr<mail::MailStore> store;
};

TEST_F(RequestProcessing, MaildirRequestsBecomeListChangesWithAcknowledgements) {
    OpenMaildir();
    FillRequests(ListFolder());
    Check();
    ExpectProcessedList();
    ListFolder().Refresh();
    EXPECT_EQ(ListFolder().ItemCount(), 1u) << "only the message without a command stays";
    EXPECT_EQ(store->Root(1).SubFolder("Deleted Items").ItemCount(), 9u);

    const std::vector<mail::testing::ReceivedMail> mails = sink.WaitForMessages(6);
    ASSERT_EQ(mails.size(), 6u);
    std::vector<std::string> to;
    for (const auto& m : mails) {
        ASSERT_EQ(m.rcpt_to.size(), 1u);
        to.push_back(m.rcpt_to[0]);
        EXPECT_NE(m.data.find("Subject: Mailing List Changes"), std::string::npos);
        EXPECT_NE(m.data.find("Header"), std::string::npos);
    }
    std::string first_body = mails[0].data;
    for (std::size_t at; (at = first_body.find("=\r\n")) != std::string::npos;)
        first_body.erase(at, 3);
    EXPECT_NE(first_body.find("Header\r\n\r\nThe e-mail address, ann@example.org, was sucessfully "
                              "added to the Mailing list, news.\r\n\r\nFooter"),
              std::string::npos)
        << first_body;
    const std::vector<std::string> log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Changed Email Address dan@example.org to daniel@example.org"),
              log.end());
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Update Undeliverable ann@example.org -> Bounce count incremented!"),
              log.end());
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) {
                                return l.starts_with("Successful send of Acknowledgement");
                            }),
              6);
}

TEST_F(RequestProcessing, SecondRunOfTheSameMailsGivesTheSameList) {
    OpenMaildir();
    settings.ProcessAsUnread = true;
    settings.SendAcknowledgement = false;
    FillRequests(ListFolder());
    Check();
    const std::vector<std::string> first = Rows();
    // Every handled message is marked read and skipped next time; marked
    // unread again, each is applied again to the same effect.
    ListFolder().Refresh();
    EXPECT_EQ(ListFolder().UnreadCount(), 1u);
    for (std::size_t i = 1; i <= ListFolder().ItemCount(); ++i) {
        if (ListFolder().Item(i).Subject().find("Undelivered") == std::string::npos)
            ListFolder().Item(i).SetUnread(true);
    }
    Check();
    EXPECT_EQ(Rows(), first);
}

TEST_F(RequestProcessing, HostileRequestsInjectNothing) {
    OpenMaildir();
    ListFolder().AppendMessage(
        Request("=?utf-8?q?Mallory=0D=0ABcc=3A_victim=40example=2Eorg?= <mal@example.org>",
                "subscribe news=0D=0ARCPT TO:<victim@example.org>"),
        false);
    ListFolder().AppendMessage(Request("Trudy <trudy@example.org>", "subscribe",
                                       "ADD x@example.org\r\n.\r\nMAIL FROM:<a@b>"),
                               false);
    Check();
    const std::vector<mail::testing::ReceivedMail> mails = sink.WaitForMessages(2);
    ASSERT_EQ(mails.size(), 2u);
    for (const auto& m : mails) {
        EXPECT_EQ(m.rcpt_to.size(), 1u);
        EXPECT_EQ(m.data.find("\nBcc:"), std::string::npos) << m.data;
        EXPECT_EQ(m.data.find("\nRCPT"), std::string::npos) << m.data;
        EXPECT_EQ(m.data.find("\nMAIL FROM"), std::string::npos) << m.data;
    }
}

// Delivery reports as Postfix and qmail write them return the failed mail's headers: its
// sender (the list's own address) did not fail and gets no bounce.
TEST_F(RequestProcessing, DeliveryReportsCountOnlyTheFailedRecipients) {
    OpenMaildir();
    settings.SendAcknowledgement = false;
    for (const char* a : {"list@example.org", "bob@example.org", "carol@example.org"})
        entries->insertentry(true, a, "", "", "", "", 0, false, false);
    std::string postfix = DeliveryFailure("bob@example.org");
    postfix.insert(postfix.find("Final-Recipient"),
                   "X-Postfix-Sender: rfc822; list@example.org\r\n");
    postfix.insert(postfix.rfind("--B--"),
                   "--B\r\nContent-Type: message/rfc822\r\n\r\nReturn-Path: <list@example.org>\r\n"
                   "From: List <list@example.org>\r\nTo: bob@example.org\r\n\r\nNews\r\n");
    ListFolder().AppendMessage(postfix, false);
    ListFolder().AppendMessage(
        Request("MAILER-DAEMON@qmail.example.org", "failure notice",
                "<carol@example.org>:\r\nSorry, no mailbox here by that name.\r\n\r\n"
                "--- Below this line is a copy of the message.\r\n\r\n"
                "Return-Path: <list@example.org>\r\nFrom: list@example.org\r\n"
                "To: carol@example.org\r\n"),
        false);
    Check();
    for (const char* a : {"bob@example.org", "carol@example.org", "list@example.org"}) {
        ASSERT_TRUE(entries->LocateEmailAddress(a));
        EXPECT_EQ(database->tblCV().FieldByName("Bounces")->AsInteger(),
                  std::string_view(a).starts_with("list") ? 0 : 1)
            << a;
    }
}

TEST_F(RequestProcessing, DownloadLimitReadsTheFirstItemsOnly) {
    OpenMaildir();
    settings.SendAcknowledgement = false;
    for (int i = 1; i <= 8; ++i)
        ListFolder().AppendMessage(
            Request("U <u" + std::to_string(i) + "@example.org>", "subscribe"), false);
    settings.ChokeDownload = 3;
    Check();
    EXPECT_EQ(Rows().size(), 3u);
    settings.ChokeDownload = 1;
    Check();
    EXPECT_EQ(Rows().size(), 8u);
}

TEST_F(RequestProcessing, ImapRequestsBecomeListChanges) {
    if (!mail::testing::DovecotServer::Available())
        GTEST_SKIP() << "needs root and dovecot";
    OpenDovecot();
    FillRequests(ListFolder());
    Check();
    ExpectProcessedList();
    ListFolder().Refresh();
    EXPECT_EQ(ListFolder().ItemCount(), 1u);
}

// Two requests of one sender in one check end as the later to arrive asks: (store, later
// request). Maildir gets both in one second from an agent that does not pad microseconds.
class RequestOrder : public RequestProcessing,
                     public ::testing::WithParamInterface<std::tuple<bool, const char*>> {};

TEST_P(RequestOrder, TwoRequestsOfOneSenderApplyInTheOrderTheyArrived) {
    const auto [imap, later] = GetParam();
    if (imap && !mail::testing::DovecotServer::Available())
        GTEST_SKIP() << "needs root and dovecot";
    imap ? OpenDovecot() : OpenMaildir();
    for (int micro : {9, 10}) {
        const std::string mail = Request("Bob <bob@example.org>", micro == 9 ? "subscribe" : later);
        if (imap)
            ListFolder().AppendMessage(mail, false);
        else
            mail::testing::WriteFile(program.File("Mail/.MailingList/new/1765400000.M" +
                                                  std::to_string(micro) + "P7.mx"),
                                     mail);
    }
    Check();
    EXPECT_EQ(Rows(), later[0] == 'u' ? std::vector<std::string>{}
                                      : std::vector<std::string>{"rob@example.org|Default"});
}

INSTANTIATE_TEST_SUITE_P(StoreAndRequest, RequestOrder,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values("unsubscribe",
                                                              "change bob@example.org "
                                                              "rob@example.org")));

// With one folder for requests and members' messages, a member who joins during a check
// receives the forwards that follow in the same check.
TEST_F(RequestProcessing, AMemberWhoJoinsDuringACheckGetsTheLaterForwards) {
    OpenMaildir();
    settings.SendAcknowledgement = settings.CheckUser = false;
    entries->insertentry(true, "m1@example.org", "news", "", "", "", 0, false, false);
    settings.UserSending = true;
    settings.UserSendingFolder = "MailingList";
    for (const char* subject : {"[news] One", "join news", "[news] Two"})
        ListFolder().AppendMessage(
            Request(subject[0] == 'j' ? "new@example.org" : "m1@example.org", subject), false);
    RecipientCache cache;
    Forwarder forwarder(*entries, cache);
    ExtractEntries run(*entries, *store, &forwarder);
    run.chkScanUserEmails = true;
    ASSERT_TRUE(run.OpenBtnClick());
    const std::vector<mail::testing::ReceivedMail> sent = sink.WaitForMessages(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].rcpt_to.size() + 1, sent[1].rcpt_to.size());
}

TEST_F(RequestProcessing, MembersMessagesAreForwardedInBlindCopyBatches) {
    OpenMaildir();
    settings.DefaultNoUserSend = false;
    for (int i = 1; i <= 5; ++i)
        entries->insertentry(true, "m" + std::to_string(i) + "@example.org", "news", "", "", "", 0,
                             false, false);
    entries->insertentry(true, "other@example.org", "sport", "", "", "", 0, false, false);
    settings.UserSending = true;
    settings.UserSendingFolder = "Members";
    settings.SendCount = 2;
    settings.DefaultToAddress = "archive@example.org";
    settings.CheckUser = true;
    mail::Folder& members = store->Root(1).AddFolder("Members");
    members.AppendMessage(Request("M1 <m1@example.org>", "[news] Meeting", "See you."), false);
    members.AppendMessage(Request("Out <out@example.org>", "[news] Spam", "Buy."), false);
    members.AppendMessage(Request("M2 <m2@example.org>", "no marker", "Hi."), false);

    RecipientCache cache;
    // A cache left from before the run (m5 is not in it) is not used.
    cache.LoadCacheEntries(database->tblCV(), "news");
    database->tblCV().DisableControls();
    settings.DefaultNoUserSend = false;
    database->OnListChanged = nullptr;
    entries->insertentry(true, "m6@example.org", "news", "", "", "", 0, false, false);
    database->tblCV().EnableControls();
    database->OnListChanged = [&] { cache.Clear(); };
    Forwarder forwarder(*entries, cache);
    ExtractEntries run(*entries, *store, &forwarder);
    run.chkScanListChanges = false;
    run.chkScanUserEmails = true;
    ASSERT_TRUE(run.OpenBtnClick());

    const std::vector<mail::testing::ReceivedMail> mails = sink.WaitForMessages(3);
    ASSERT_EQ(mails.size(), 3u);
    const std::vector<std::size_t> sizes = {3, 3, 3};  // two blind copies + the default To
    for (std::size_t i = 0; i < mails.size(); ++i) {
        EXPECT_EQ(mails[i].rcpt_to.size(), sizes[i]);
        EXPECT_EQ(mails[i].rcpt_to.front(), "archive@example.org");
        EXPECT_NE(mails[i].data.find("Meeting"), std::string::npos);
        EXPECT_EQ(mails[i].data.find("\nBcc:"), std::string::npos);
    }
    members.Refresh();
    EXPECT_EQ(members.ItemCount(), 2u) << "refused and unmarked messages stay";
    const std::vector<std::string> log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Message of subject, [news] Spam, from out@example.org was not forwarded "
                        "because the user does not have sending rights!"),
              log.end());
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Successfully forwarded mail from m1@example.org with the subject, "
                        "'[news] Meeting' to the mailing list category, news"),
              log.end());

    // A subject that decodes to several lines goes out on one.
    sink.WaitForMessages(3);
    members.AppendMessage(Request("M1 <m1@example.org>",
                                  "=?utf-8?q?[news]_Hi=0D=0ABcc=3A_victim=40example=2Eorg?=", "x"),
                          false);
    ASSERT_TRUE(run.OpenBtnClick());
    const auto all = sink.WaitForMessages(6);
    ASSERT_EQ(all.size(), 6u);
    for (std::size_t i = 3; i < all.size(); ++i) {
        EXPECT_EQ(all[i].data.find("\nBcc:"), std::string::npos) << all[i].data;
        EXPECT_NE(all[i].data.find("victim"), std::string::npos) << "kept as text of the subject";
        for (const std::string& rcpt : all[i].rcpt_to)
            EXPECT_NE(rcpt, "victim@example.org");
    }

    // A member deleted since is not reached by the next forward.
    ASSERT_TRUE(entries->LocateEmailAddress("m5@example.org"));
    database->tblCV().Delete();
    EXPECT_TRUE(cache.Entries().empty());
    cache.LoadCacheEntries(database->tblCV(), "news");
    EXPECT_EQ(cache.Entries().size(), 5u);
}

}  // namespace
}  // namespace app
