// The whole check as a user runs it: a folder of real-world and hostile mails
// in Dovecot, processed into the list, with acknowledgements and forwards at
// an SMTP sink; then the errors list and its reprocessing.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/list/recipient_cache.h"
#include "app/mail/acknowledgement.h"
#include "app/mail/forwarding.h"
#include "app/mail/request_extraction.h"
#include "platform/mail/mail_store.h"
#include "platform/mail/received_message.h"
#include "platform/mail/store_backend.h"
#include "tests/app/list/list_test_support.h"
#include "tests/platform/mail/peers.h"

namespace app {
namespace {

using namespace testing_support;
using mail::testing::ReceivedMail;

std::string Mail(const std::string& head, const std::string& body) {
    return head + "Date: Tue, 01 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n" + body;
}

std::string Plain(const std::string& from, const std::string& subject, const std::string& body,
                  const std::string& extra = "") {
    static int n = 0;
    return Mail("From: " + from + "\r\nTo: list@example.org\r\nSubject: " + subject +
                    "\r\nMessage-ID: <m" + std::to_string(++n) + "@example.org>\r\n" + extra,
                "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n");
}

std::string Base64Lines(std::size_t bytes) {
    static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(bytes / 57 * 78 + 80);
    for (std::size_t i = 0; i < bytes / 3; ++i) {
        const unsigned v = static_cast<unsigned>(i * 2654435761u);
        for (int shift : {18, 12, 6, 0})
            out += kDigits[(v >> shift) & 63];
        if ((i + 1) % 19 == 0)
            out += "\r\n";
    }
    return out + "\r\n";
}

std::string WithAttachment(const std::string& from, const std::string& subject,
                           const std::string& text, std::size_t bytes) {
    return Mail("From: " + from + "\r\nTo: list@example.org\r\nSubject: " + subject + "\r\n",
                "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\n"
                "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
                    text +
                    "\r\n--B\r\nContent-Type: application/octet-stream; name=data.bin\r\n"
                    "Content-Disposition: attachment; filename=data.bin\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n" +
                    Base64Lines(bytes) + "--B--\r\n");
}

std::string Unfolded(std::string text) {
    for (std::size_t at; (at = text.find("=\r\n")) != std::string::npos;)
        text.erase(at, 3);
    return text;
}

class MailFlow : public ListTest {
  protected:
    void SetUp() override {
        if (!mail::testing::DovecotServer::Available())
            GTEST_SKIP() << "needs root and dovecot";
        OpenNew();
        settings.FailedMail = true;
        settings.RemoveOutofOffice = true;
        settings.SendAcknowledgement = true;
        settings.EmailMethod = kMethodSmtp;
        settings.memHeader = "Header";
        settings.memFooter = "Footer";
        settings.lbxneversubscribe.clear();
        server.emplace();
        seed = mail::OpenMaildirBackend(server->maildir("owner"), "seed");
        seed->CreateFolder({"MailingList"});
        seed->CreateFolder({"Members"});
    }
    void TearDown() override {
        context.store = nullptr;
        store.reset();
    }
    // The program's store on Dovecot, sending through the sink.
    void Connect(const mail::testing::SmtpSink& sink) {
        if (seed) {
            seed.reset();
            server->Start();
        }
        context.mail_settings.smtp_host = "127.0.0.1";
        context.mail_settings.smtp_port = sink.port();
        context.mail_settings.from_address = "list@example.org";
        context.mail_settings.connect_timeout = std::chrono::seconds(10);
        context.mail_settings.store_url =
            "imap://owner:secret@127.0.0.1:" + std::to_string(server->port());
        context.mail_settings.store_timeout = std::chrono::seconds(60);
        store = mail::MailStore::OpenImap(context.mail_settings);
        context.store = store.get();
    }
    mail::Folder& Folder(const std::string& name) { return store->Root(1).SubFolder(name); }
    void Fill(const std::string& folder, const std::vector<std::string>& mails) {
        for (const std::string& mail : mails)
            Folder(folder).AppendMessage(mail, false);
    }
    std::vector<std::string> Subjects(const std::string& folder) {
        Folder(folder).Refresh();
        std::vector<std::string> subjects;
        for (std::size_t i = 1; i <= Folder(folder).ItemCount(); ++i)
            subjects.push_back(Folder(folder).Item(i).Subject());
        return subjects;
    }

    // One check of the list folder, or of the members' folder.
    void Check(bool members = false) {
        Acknowledger acks(*entries, context);
        entries->OnSendAcknowledgement = [&](std::string_view a, std::string_view s) {
            acks.SendAcknowledgement(a, s);
        };
        Forwarder forwarder(*entries, cache);
        ExtractEntries run(*entries, *store, &forwarder);
        run.chkScanListChanges = !members;
        run.chkScanUserEmails = members;
        EXPECT_TRUE(run.OpenBtnClick()) << AskedTexts();
        entries->OnSendAcknowledgement = nullptr;
    }

    std::int32_t Bounces(const std::string& address) {
        if (!entries->LocateEmailAddress(address))
            return -1;
        return database->tblCV().FieldByName("Bounces")->AsInteger();
    }

    std::optional<mail::testing::DovecotServer> server;
    // The account's folders as files, for mail stored before the server starts.
    std::unique_ptr<mail::StoreBackend> seed;
    MailContext context;
    RecipientCache cache;
    std::unique_ptr<mail::MailStore> store;
};

// Each request applied once, one acknowledgement per request, and every mail that
// asks for nothing the program can do is left in the folder rather than let go.
TEST_F(MailFlow, RealWorldAndHostileRequestsAreAppliedOnceAndNothingIsLost) {
    // Stored as a file: through the server it would take half a minute more.
    seed->Append({"MailingList"},
                 WithAttachment("Big <big@example.org>", "subscribe big", "hi", 50u << 20), false);
    mail::testing::SmtpSink sink;
    Connect(sink);
    settings.SendAcknowledgement = false;
    for (const char* a : {"old@example.org|news", "taken@example.org|news", "bob@example.org|"}) {
        const std::string text(a);
        const std::size_t bar = text.find('|');
        entries->insertentry(true, text.substr(0, bar), text.substr(bar + 1), "", "", "", 0, false,
                             false);
    }
    settings.SendAcknowledgement = true;
    std::string deep = "Content-Type: text/plain\r\n\r\nsubscribe deep@example.org\r\n";
    for (int i = 99; i >= 0; --i) {
        const std::string b = "b" + std::to_string(i);
        deep = "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n" +
               deep + "\r\n--" + b + "--\r\n";
    }
    Fill(
        "MailingList",
        {
            Plain("=?iso-8859-1?q?J=FCrgen_M=FCller?= <juergen@example.org>", "subscribe news", ""),
            Plain("J\xc3\xbcrgen Gr\xc3\xbcn <gruen@example.org>",
                  "subscribe B\xc3\xbc"
                  "cher",
                  ""),
            Plain("J\xfcrgen <latin@example.org>", "subscribe caf\xe9", ""),
            Plain("=?utf-8?q?evil=40example.org?= <real@example.org>", "subscribe", ""),
            Plain("Someone <someone@example.org>", "subscribe", "",
                  "Reply-To: =?utf-8?q?bob2=40example.org?=\r\n"),
            Plain("<=?utf-8?q?enc=40example.org?=>", "subscribe", ""),
            Mail("From: Deep <deeps@example.org>\r\nTo: list@example.org\r\nSubject: hello\r\n",
                 deep),
            Mail("To: list@example.org\r\nSubject: subscribe\r\n",
                 "Content-Type: text/plain\r\n\r\nno sender\r\n"),
            Mail("To: list@example.org\r\nSubject: subscribe nofrom@example.org\r\n",
                 "Content-Type: text/plain\r\n\r\nno sender\r\n"),
            Mail("From: A <dupa@example.org>\r\nSubject: subscribe\r\nMessage-ID: <same@x>\r\n",
                 "Content-Type: text/plain\r\n\r\n\r\n"),
            Mail("From: B <dupb@example.org>\r\nSubject: subscribe\r\nMessage-ID: <same@x>\r\n",
                 "Content-Type: text/plain\r\n\r\n\r\n"),
            Plain("Taken <taken@example.org>", "subscribe news", ""),
            Plain("Old <old@example.org>", "change old@example.org taken@example.org", ""),
            // Line breaks and a NUL from encoded words.
            Plain("A <a@example.org>",
                  "subscribe =?utf-8?q?news=0D=0AREMOVE_boss@example.org?=", ""),
            Plain("=?utf-8?q?Mallory=0D=0ABcc=3A_x?= <mallory@example.org>",
                  "=?utf-8?q?subscribe_nul=00cat?=", ""),
        });
    Check();

    const std::vector<std::string> rows = {
        "a@example.org|news",
        "big@example.org|big",
        "bob@example.org|Default",
        "deep@example.org|Default",
        "dupa@example.org|Default",
        "dupb@example.org|Default",
        "gruen@example.org|B\xc3\xbc"
        "cher",
        "juergen@example.org|news",
        "nofrom@example.org|Default",
        "real@example.org|Default",
        "taken@example.org|news",
    };
    EXPECT_EQ(Rows(), rows);
    ASSERT_TRUE(entries->LocateEmailAddress("juergen@example.org"));
    EXPECT_EQ(database->tblCV().FieldByName("Name")->AsString(), "J\xc3\xbcrgen M\xc3\xbcller");
    // A name or category with a control character is refused, not stored altered.
    EXPECT_NE(
        std::find(errors.Lines().begin(), errors.Lines().end(), "ADD mallory@example.org nul cat"),
        errors.Lines().end());
    for (const std::string& line : Log())
        EXPECT_FALSE(line.starts_with("REMOVE [")) << "a log line of its own: " << line;
    ASSERT_TRUE(entries->LocateEmailAddress("real@example.org"));
    EXPECT_EQ(database->tblCV().FieldByName("Name")->AsString(), "") << "a name with @ is dropped";
    // Senders the program cannot read as an address stay for the user to see.
    EXPECT_EQ(Subjects("MailingList"),
              (std::vector<std::string>{"subscribe", "subscribe", "subscribe"}));

    const std::vector<ReceivedMail> acks = sink.WaitForMessages(10);
    ASSERT_EQ(acks.size(), 10u);
    std::set<std::string> reached;
    for (const ReceivedMail& m : acks) {
        ASSERT_EQ(m.rcpt_to.size(), 1u);
        EXPECT_TRUE(reached.insert(m.rcpt_to[0]).second) << "twice: " << m.rcpt_to[0];
        EXPECT_EQ(m.mail_from, "list@example.org");
        EXPECT_NE(m.data.find("\r\nTo: " + m.rcpt_to[0] + "\r\n"), std::string::npos) << m.data;
        EXPECT_NE(m.data.find("Subject: Mailing List Changes\r\n"), std::string::npos);
        EXPECT_NE(m.data.find("Content-Type: text/plain; charset=utf-8"), std::string::npos);
    }
    const auto body_to = [&](const std::string& address) {
        for (const ReceivedMail& m : acks) {
            if (m.rcpt_to[0] == address)
                return Unfolded(m.data);
        }
        return std::string();
    };
    EXPECT_NE(body_to("gruen@example.org").find("Mailing list, B=C3=BCcher."), std::string::npos);
    EXPECT_NE(body_to("taken@example.org")
                  .find("The e-mail address, taken@example.org, is already contained in the "
                        "Mailing list, news."),
              std::string::npos);
    EXPECT_EQ(reached.count("deep@example.org"), 1u);
    EXPECT_EQ(reached.count("nofrom@example.org"), 1u);

    // The next check finds only what it left and sends nothing more.
    Check();
    EXPECT_EQ(Rows(), rows);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(sink.MessageCount(), 10u);
    EXPECT_EQ(Subjects("MailingList").size(), 3u);
}

// Delivery reports of Exim (plain text), Postfix (a report part) and Exchange (returned
// headers only) each count their failed recipient once; the list's own address and the
// failed message's id, which they also quote, count nothing, nor do automatic replies.
TEST_F(MailFlow, BouncesCountTheirFailedRecipientsAndAutomaticRepliesNothing) {
    mail::testing::SmtpSink sink;
    Connect(sink);
    settings.SendAcknowledgement = false;
    for (const char* a : {"list@example.org", "bob@example.org", "carol@example.org",
                          "dave@example.org", "erin@example.org"})
        entries->insertentry(true, a, "", "", "", "", 0, false, false);
    const std::string exim = Plain(
        "Mail Delivery System <Mailer-Daemon@mx.example.org>",
        "Mail delivery failed: returning message to sender",
        "This message was created automatically by mail delivery software.\r\n\r\n"
        "A message that you sent could not be delivered to one or more of its\r\n"
        "recipients. This is a permanent error. The following address(es) failed:\r\n\r\n"
        "  bob@example.org\r\n    host mx.example.org [192.0.2.1]\r\n"
        "    550 5.1.1 User unknown\r\n\r\n"
        "------ This is a copy of the message, including all the headers. ------\r\n\r\n"
        "Return-path: <list@example.org>\r\n"
        "Received: from [192.0.2.9] (helo=list.example.org)\r\n"
        "\tby mx.example.org with esmtp (Exim 4.94)\r\n\t(envelope-from <list@example.org>)\r\n"
        "\tid 1abc-0001\r\n\tfor bob@example.org; Tue, 01 Dec 2026 09:00:00 +0000\r\n"
        "Message-ID: <20261201090000.1234@list.example.org>\r\n"
        "From: List <list@example.org>\r\nTo: bob@example.org\r\nSubject: News\r\n\r\n"
        "News of the week.",
        "Auto-Submitted: auto-replied\r\n");
    const std::string postfix = Mail(
        "From: MAILER-DAEMON@mx.example.org (Mail Delivery System)\r\n"
        "Subject: Undelivered Mail Returned to Sender\r\nTo: list@example.org\r\n"
        "Auto-Submitted: auto-replied\r\n",
        "Content-Type: multipart/report; report-type=delivery-status; boundary=\"R\"\r\n\r\n"
        "--R\r\nContent-Type: text/plain\r\n\r\n<carol@example.org>: host mx said: 550 "
        "unknown\r\n\r\n--R\r\nContent-Type: message/delivery-status\r\n\r\n"
        "Reporting-MTA: dns; mx.example.org\r\nX-Postfix-Sender: rfc822; list@example.org\r\n\r\n"
        "Final-Recipient: rfc822; carol@example.org\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n"
        "--R\r\nContent-Type: message/rfc822\r\n\r\nReturn-Path: <list@example.org>\r\n"
        "From: List <list@example.org>\r\nTo: carol@example.org\r\n"
        "References: <older@example.org>\r\n\r\nNews\r\n--R--\r\n");
    const std::string exchange = Mail(
        "From: postmaster@example.net\r\nSubject: Undeliverable: News\r\n"
        "To: list@example.org\r\n",
        "Content-Type: multipart/report; report-type=delivery-status; boundary=\"X\"\r\n\r\n"
        "--X\r\nContent-Type: text/plain\r\n\r\nDelivery has failed to these recipients or "
        "groups:\r\n\r\ndave@example.org\r\n\r\n--X\r\nContent-Type: text/rfc822-headers\r\n\r\n"
        "From: \"The club's\r\n list\" <list@example.org>\r\nSender:\r\n list@example.org\r\n"
        "In-Reply-To: <x1@example.org>\r\nTo: dave@example.org\r\n\r\n--X--\r\n");
    // Vacation replies to mail-outs: one's subject holds a failure word, the other quotes
    // the mail's "Join us" line.
    const std::string vacation =
        Plain("Erin <erin@example.org>", "Automatic reply: Undeliverable parcels",
              "I am away until Monday.", "Auto-Submitted: auto-replied\r\n");
    const std::string quoting =
        Plain("Erin <erin@example.org>", "Out of the office: News",
              "I am away until Monday.\r\n\r\n-----Original Message-----\r\n"
              "Join us on Friday\r\n",
              "X-Autoreply: yes\r\n");
    Fill("MailingList", {exim, postfix, exchange, vacation, quoting});
    Check();
    EXPECT_EQ(Bounces("bob@example.org"), 1);
    EXPECT_EQ(Bounces("carol@example.org"), 1);
    EXPECT_EQ(Bounces("dave@example.org"), 1);
    EXPECT_EQ(Bounces("list@example.org"), 0);
    EXPECT_EQ(Bounces("erin@example.org"), 0);
    EXPECT_EQ(Rows().size(), 5u) << "no request was read from the vacation reply";
    strata::TStrataTable& stats = database->tblStats();
    ASSERT_TRUE(stats.Locate("Date", db::Variant(db::EncodeDate(2026, 12, 1)), {}));
    EXPECT_EQ(stats.FieldByName("Bounces")->AsInteger(), 3);
    EXPECT_EQ(stats.FieldByName("Subscribes")->AsInteger(), 0);
    EXPECT_TRUE(Subjects("MailingList").empty());
    for (const std::string& line : Log())
        EXPECT_EQ(line.find("message.example"), std::string::npos) << line;

    // Without the out-of-office option such replies stay in the folder, unread for nothing.
    settings.RemoveOutofOffice = false;
    Fill("MailingList", {vacation});
    Check();
    EXPECT_EQ(Subjects("MailingList"),
              std::vector<std::string>{"Automatic reply: Undeliverable parcels"});
    EXPECT_EQ(Rows().size(), 5u);
    EXPECT_EQ(Bounces("erin@example.org"), 0);
    EXPECT_EQ(sink.MessageCount(), 0u);
}

// Read receipts to a mail-out whose subject held a failure word: one as a disposition
// report returning the mail's headers, one as a bare disposition part that quotes the
// mail's "Join us" line. Neither bounces the member who read the mail nor subscribes
// anyone; both stay in the folder, and none is forwarded from the members' folder.
TEST_F(MailFlow, ReadReceiptsCountNoBouncesAndStayInTheFolder) {
    mail::testing::SmtpSink sink;
    Connect(sink);
    settings.SendAcknowledgement = false;
    for (const char* a : {"bob@example.org", "carol@example.org"})
        entries->insertentry(true, a, "", "", "", "", 0, false, false);
    const std::string report = Mail(
        "From: Bob <bob@example.org>\r\nTo: list@example.org\r\n"
        "Subject: Read: Undeliverable parcels\r\nAuto-Submitted: auto-replied\r\n",
        "Content-Type: multipart/report; report-type=disposition-notification; "
        "boundary=\"R\"\r\n\r\n--R\r\nContent-Type: text/plain\r\n\r\n"
        "This is a receipt for the mail you sent to bob@example.org\r\n"
        "with the subject \"Undeliverable parcels\". It was displayed.\r\n\r\n"
        "--R\r\nContent-Type: message/disposition-notification\r\n\r\n"
        "Reporting-UA: example.org; Reader 1.0\r\nOriginal-Recipient: rfc822; bob@example.org\r\n"
        "Final-Recipient: rfc822; bob@example.org\r\n"
        "Original-Message-ID: <n1@example.org>\r\n"
        "Disposition: manual-action/MDN-sent-manually; displayed\r\n\r\n"
        "--R\r\nContent-Type: text/rfc822-headers\r\n\r\nFrom: List <list@example.org>\r\n"
        "To: bob@example.org\r\nCc: carol@example.org\r\n"
        "Subject: Undeliverable parcels\r\n\r\n--R--\r\n");
    const std::string bare = Mail(
        "From: carol@example.org\r\nTo: list@example.org\r\n"
        "Subject: Read: Undeliverable parcels\r\n",
        "Content-Type: multipart/mixed; boundary=\"M\"\r\n\r\n--M\r\n"
        "Content-Type: text/plain\r\n\r\nYour message to carol@example.org was read.\r\n"
        "Join us on Friday\r\n\r\n--M\r\nContent-Type: message/disposition-notification\r\n"
        "\r\nFinal-Recipient: rfc822; carol@example.org\r\n"
        "Disposition: automatic-action/MDN-sent-automatically; displayed\r\n\r\n--M--\r\n");
    Fill("MailingList", {report, bare});
    Check();
    EXPECT_EQ(Bounces("bob@example.org"), 0);
    EXPECT_EQ(Bounces("carol@example.org"), 0);
    EXPECT_EQ(Rows().size(), 2u) << "no request was read from a receipt";
    strata::TStrataTable& stats = database->tblStats();
    if (stats.Locate("Date", db::Variant(db::EncodeDate(2026, 12, 1)), {})) {
        EXPECT_EQ(stats.FieldByName("Bounces")->AsInteger(), 0);
    }
    EXPECT_EQ(Subjects("MailingList").size(), 2u);
    for (const std::string& line : Log())
        EXPECT_EQ(line.find("Update Undeliverable"), std::string::npos) << line;

    settings.UserSending = true;
    settings.UserSendingFolder = "Members";
    settings.ForwardAll = true;
    settings.CheckUser = false;
    Fill("Members", {report});
    Check(true);
    EXPECT_EQ(sink.MessageCount(), 0u);
    EXPECT_EQ(Subjects("Members").size(), 1u);
    const std::vector<std::string> log = Log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.find("was not forwarded because it is an automatic reply!") !=
               std::string::npos;
    }));
}

// A forward whose batch the server refuses, or whose connection drops before the server
// answers, is tried again by the next check from where it stopped; a forward that went
// out whole but whose message was still in the folder when the program was killed goes
// to nobody again. Every member gets one copy, with the attachment.
TEST_F(MailFlow, ForwardThatFailsPartWayGoesOnWhereItStoppedAndReachesNobodyTwice) {
    settings.DefaultNoUserSend = false;
    settings.SendAcknowledgement = false;
    for (int i = 1; i <= 5; ++i)
        entries->insertentry(true, "m" + std::to_string(i) + "@example.org", "news", "", "", "", 0,
                             false, false);
    settings.UserSending = true;
    settings.UserSendingFolder = "Members";
    settings.SendCount = 2;
    const std::string journal = program.File(std::string(Forwarder::kForwardedFile));
    const auto expect_one_copy_each = [&](const std::vector<ReceivedMail>& mails) {
        std::multiset<std::string> reached;
        for (const ReceivedMail& m : mails) {
            reached.insert(m.rcpt_to.begin(), m.rcpt_to.end());
            EXPECT_NE(m.data.find("filename=data.bin"), std::string::npos);
        }
        for (int i = 1; i <= 5; ++i)
            EXPECT_EQ(reached.count("m" + std::to_string(i) + "@example.org"), 1u) << i;
        EXPECT_EQ(reached.size(), 5u);
    };
    for (const char* mode : {"refuse-once", "drop-once"}) {
        SCOPED_TRACE(mode);
        mail::testing::SmtpSink sink(mode);
        Connect(sink);
        Fill("Members", {WithAttachment("M1 <m1@example.org>", std::string("[news] ") + mode,
                                        "See you.", 1u << 20)});
        Check(true);
        if (std::string_view(mode) == "refuse-once") {
            EXPECT_EQ(Subjects("Members").size(), 1u) << "the failed forward stays";
            EXPECT_TRUE(std::filesystem::exists(journal));
            Check(true);
        }
        EXPECT_TRUE(Subjects("Members").empty());
        expect_one_copy_each(sink.WaitForMessages(3));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(sink.MessageCount(), 3u);
        EXPECT_FALSE(std::filesystem::exists(journal));
    }

    mail::testing::SmtpSink sink;
    Connect(sink);
    // A member's out-of-office reply to a forward goes to nobody and stays.
    Fill("Members", {Plain("M2 <m2@example.org>", "Automatic reply: [news] killed", "Away.",
                           "Auto-Submitted: auto-replied\r\n")});
    Check(true);
    EXPECT_EQ(Subjects("Members"), std::vector<std::string>{"Automatic reply: [news] killed"});
    const std::vector<std::string> log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Message of subject, Automatic reply: [news] killed, from m2@example.org "
                        "was not forwarded because it is an automatic reply!"),
              log.end());
    Folder("Members").Item(1).Remove();
    Fill("Members", {WithAttachment("M1 <m1@example.org>", "[news] killed", "Hi.", 1000)});
    Folder("Members").Refresh();
    {
        Forwarder forwarder(*entries, cache);
        mail::MailItem& item = Folder("Members").Item(1);
        ASSERT_TRUE(forwarder.forwardmailmessage(item, item.Subject(), "m1@example.org"));
        // The program is killed here, before the message is let go.
    }
    expect_one_copy_each(sink.WaitForMessages(3));
    Check(true);
    EXPECT_TRUE(Subjects("Members").empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sink.MessageCount(), 3u);
    EXPECT_FALSE(std::filesystem::exists(journal));
}

// A request that fails is in errors.txt before its mail is let go (the list itself is
// saved only on close), and its line reprocessed as the user corrected it applies it.
TEST_F(MailFlow, FailedRequestsReachTheErrorsFileBeforeTheirMailsAreLetGo) {
    mail::testing::SmtpSink sink;
    Connect(sink);
    settings.RestrictCategories = true;
    settings.WrongCategoryIsError = true;
    settings.lbxcategories = {"news"};
    Fill("MailingList", {Plain("John <john@hotmial.com>", "subscribe", ""),
                         Plain("Ann <ann@example.org>", "subscribe sprot", "")});
    Check();
    EXPECT_TRUE(Subjects("MailingList").empty());
    const std::vector<std::string> lines = {"ADD john@hotmial.com Default",
                                            "ADD ann@example.org sprot"};
    EXPECT_EQ(errors.Lines(), lines);
    EXPECT_EQ(ProgramDir::Lines(program.File(std::string(kErrorsFile))), lines);

    const ReprocessRequest ann = ParseErrorLine(lines[1]);
    ASSERT_TRUE(ann.add);
    EXPECT_EQ(entries->Reprocess(ann.add, ann.email, "news", false), "Entered Successfully");
    const ReprocessRequest john = ParseErrorLine(lines[0]);
    EXPECT_NE(entries->Reprocess(john.add, john.email, john.category, false),
              "Entered Successfully");
    EXPECT_EQ(errors.Lines().size(), 3u) << "failed again, it is listed again";
    EXPECT_EQ(entries->Reprocess(john.add, john.email, john.category, true),
              "Entered Successfully");
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{"ann@example.org|news", "john@hotmial.com|Default"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sink.MessageCount(), 0u) << "neither failures nor reprocessing acknowledge";
}

// The IMAP server goes away half-way through a check. The requests read before are
// applied, the rest stay, and the bounce that was counted but could not be let go is
// not counted again when the next check finds it.
TEST_F(MailFlow, ServerThatGoesAwayMidRunLosesNothingAndCountsNothingTwice) {
    mail::testing::SmtpSink sink;
    Connect(sink);
    settings.SendAcknowledgement = false;
    entries->insertentry(true, "bob@example.org", "", "", "", "", 0, false, false);
    settings.SendAcknowledgement = true;
    std::vector<std::string> mails;
    for (int i = 1; i <= 8; ++i)
        mails.push_back(Plain("U <u" + std::to_string(i) + "@example.org>", "subscribe", ""));
    mails.insert(mails.begin() + 2, Plain("MAILER-DAEMON@mx.example.org", "Undelivered Mail",
                                          "<bob@example.org>: 550 unknown"));
    Fill("MailingList", mails);
    {
        Acknowledger acks(*entries, context);
        entries->OnSendAcknowledgement = [&](std::string_view a, std::string_view s) {
            acks.SendAcknowledgement(a, s);
        };
        ExtractEntries run(*entries, *store, nullptr);
        run.OnProgress = [&](std::int64_t counted, std::int64_t) {
            if (counted == 5)
                server->Stop();
        };
        EXPECT_TRUE(run.OpenBtnClick());
        entries->OnSendAcknowledgement = nullptr;
    }
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{"bob@example.org|Default", "u1@example.org|Default",
                                        "u2@example.org|Default", "u3@example.org|Default"}));
    EXPECT_EQ(Bounces("bob@example.org"), 1);

    server->Start();
    context.store = nullptr;
    store.reset();
    Connect(sink);
    Check();
    EXPECT_EQ(Rows().size(), 9u);
    EXPECT_EQ(Bounces("bob@example.org"), 1);
    EXPECT_TRUE(Subjects("MailingList").empty());
    EXPECT_FALSE(std::filesystem::exists(program.File(std::string(ExtractEntries::kHandledFile))));
    const std::vector<ReceivedMail> acks = sink.WaitForMessages(8);
    std::set<std::string> reached;
    for (const ReceivedMail& m : acks)
        EXPECT_TRUE(reached.insert(m.rcpt_to.at(0)).second) << "twice: " << m.rcpt_to[0];
    EXPECT_EQ(reached.size(), 8u);
}

// Malformed and odd MIME through the real check: each request is applied once or its
// mail stays, or it leaves an errors-list line; the log and the errors list stay one
// readable line per event; a post's hostile attachment names reach the members as
// plain names.
TEST_F(MailFlow, HostileMimeIsAppliedOnceOrKeptAndEveryLineStaysReadable) {
    using namespace std::string_literals;
    mail::testing::SmtpSink sink;
    Connect(sink);
    settings.SendAcknowledgement = false;
    const auto single = [](const std::string& from, const std::string& head,
                           const std::string& body) {
        return Mail("From: " + from + "\r\nTo: list@example.org\r\nSubject: subscribe\r\n" + head,
                    body);
    };
    std::string many_headers;
    for (int i = 0; i < 10000; ++i)
        many_headers += "X-Filler-" + std::to_string(i) + ": v\r\n";
    std::string rfc822 = "Content-Type: text/plain\r\n\r\nsubscribe inner@example.org\r\n";
    for (int i = 0; i < 100; ++i) {
        rfc822 = "From: x" + std::to_string(i) +
                 "@example.org\r\nSubject: s\r\nContent-Type: message/rfc822\r\n\r\n" + rfc822;
    }
    Fill("MailingList",
         {
             single("<open@example.org>", "Content-Type: multipart/mixed; boundary=B\r\n",
                    "\r\n--B\r\nContent-Type: text/plain\r\n\r\nhi\r\n"),
             single("<inbody@example.org>", "Content-Type: multipart/mixed; boundary=B\r\n",
                    "\r\n--B\r\nContent-Type: text/plain\r\n\r\n--Bx\r\n --B\r\n--B--\r\n"),
             single("<long@example.org>", "X-Long: " + std::string(5000, 'x') + "\r\n",
                    "Content-Type: text/plain\r\n\r\nhi\r\n"),
             single("<headers@example.org>", many_headers, "Content-Type: text/plain\r\n\r\n\r\n"),
             Mail("From: Nul\0Name <nul@example.org>\r\nSubject: subscribe n\0ws\r\n"s,
                  "Content-Type: text/plain\r\n\r\nbody\0\r\n"s),
             single("<bare@example.org>", "Content-Type: text/plain\r\n",
                    "\r\nline one\rline two\r\n"),
             single("<b64@example.org>",
                    "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n",
                    "\r\n!!!*c3Vi===x\r\n"),
             single("<qp@example.org>",
                    "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n",
                    "\r\n=ZZ=\r\n=4\r\n="),
             single("<cte@example.org>",
                    "Content-Type: text/plain\r\nContent-Transfer-Encoding: x-unknown\r\n",
                    "\r\nhello\r\n"),
             single("<charset@example.org>", "Content-Type: text/plain; charset=x-none-such\r\n",
                    "\r\nsubsc\xe9ribe\r\n"),
             single("<deep@example.org>", "Content-Type: multipart/mixed; boundary=B\r\n",
                    "\r\n--B\r\nContent-Type: text/plain\r\n\r\nhi\r\n--B\r\n" + rfc822 +
                        "\r\n--B--\r\n"),
             single("ann@example.org (Ann Example)", "", "Content-Type: text/plain\r\n\r\n\r\n"),
             single("team: grp@example.org, other@example.org;", "",
                    "Content-Type: text/plain\r\n\r\n\r\n"),
             single("J <j\xc3\xbcrgen@b\xc3\xbc"
                    "cher.example>",
                    "", "Content-Type: text/plain\r\n\r\n\r\n"),
             single("Bob <=?utf-8?q?victim?=@example.org>", "",
                    "Content-Type: text/plain\r\n\r\n\r\n"),
             Plain("S <sep@example.org>", "subscribe =?utf-8?q?news=E2=80=A8more=C2=85cat?=", ""),
         });
    Check();
    const std::vector<std::string> rows = {
        "ann@example.org|Default",     "b64@example.org|Default",     "bare@example.org|Default",
        "charset@example.org|Default", "cte@example.org|Default",     "deep@example.org|Default",
        "grp@example.org|Default",     "headers@example.org|Default", "inbody@example.org|Default",
        "long@example.org|Default",    "open@example.org|Default",    "qp@example.org|Default",
    };
    EXPECT_EQ(Rows(), rows);
    // Addresses as their senders wrote them, which the validator refuses, are listed
    // for the user; nobody is subscribed under an address the sender did not write.
    EXPECT_TRUE(Subjects("MailingList").empty());
    // The server keeps a NUL as the byte 0x80, which no charset of the mail decodes; a
    // line or paragraph separator in a category is refused as a line break would be.
    EXPECT_EQ(errors.Lines(),
              (std::vector<std::string>{"ADD nul@example.org",
                                        "ADD j\xc3\xbcrgen@b\xc3\xbc"
                                        "cher.example Default",
                                        "ADD =?utf-8?q?victim?=@example.org Default",
                                        "ADD sep@example.org news more cat"}));
    EXPECT_FALSE(entries->LocateEmailAddress("victim@example.org"));
    const auto readable = [](const std::string& line) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                return false;
            if (line.compare(i, 3, "\xE2\x80\xA8") == 0 || line.compare(i, 2, "\xC2\x85") == 0)
                return false;
        }
        return true;
    };
    const std::vector<std::string> log = Log();
    for (const std::string& line : log) {
        EXPECT_TRUE(readable(line)) << line;
    }
    for (const std::string& line : ProgramDir::Lines(program.File(std::string(kErrorsFile))))
        EXPECT_TRUE(readable(line)) << line;

    // Applied once: the next check changes nothing.
    Check();
    EXPECT_EQ(Rows(), rows);

    // A post whose attachments name folders, devices and a very long name.
    settings.DefaultNoUserSend = false;
    entries->insertentry(true, "m1@example.org", "news", "", "", "", 0, false, false);
    entries->insertentry(true, "m2@example.org", "news", "", "", "", 0, false, false);
    settings.UserSending = true;
    settings.UserSendingFolder = "Members";
    const auto part = [](const std::string& name) {
        return "--M\r\nContent-Type: application/octet-stream\r\n"
               "Content-Disposition: attachment; filename=\"" +
               name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\nZGF0YQ==\r\n";
    };
    const auto post = [](const std::string& subject, const std::string& head,
                         const std::string& body) {
        return Mail("From: M1 <m1@example.org>\r\nTo: list@example.org\r\nSubject: [news] " +
                        subject + "\r\n" + head,
                    body);
    };
    Fill("Members",
         {post("files", "",
               "Content-Type: multipart/mixed; boundary=M\r\n\r\n--M\r\n"
               "Content-Type: text/plain\r\n\r\nSee the files.\r\n" +
                   part("../../.bashrc") + part("C:\\\\Windows\\\\evil.exe") + part("NUL") +
                   part(std::string(400, 'n') + ".txt") + "--M--\r\n"),
          post("html", "",
               "Content-Type: text/html; charset=utf-8\r\n\r\n<html><head><meta "
               "charset=\"iso-8859-1\"></head><body><p>J\xc3\xbcrgen writes</p></body></html>\r\n"),
          post("nul", "", "Content-Type: text/plain\r\n\r\nbefore\0after\r\n"s),
          post("cte", "",
               "Content-Type: text/plain\r\nContent-Transfer-Encoding: x-new\r\n\r\nkept\r\n"),
          post("noboundary", "", "Content-Type: multipart/mixed; boundary=Q\r\n\r\nonly text\r\n"),
          post("headers", many_headers, "Content-Type: text/plain\r\n\r\nmany\r\n"),
          post("deep", "",
               "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\nContent-Type: "
               "text/plain\r\n\r\nnested\r\n--B\r\n" +
                   rfc822 + "\r\n--B--\r\n")});
    Check(true);
    EXPECT_TRUE(Subjects("Members").empty());
    const std::vector<ReceivedMail> posts = sink.WaitForMessages(7);
    ASSERT_EQ(posts.size(), 7u);
    std::map<std::string, mail::ReceivedMessage> by_subject;
    for (const ReceivedMail& m : posts) {
        EXPECT_EQ(m.rcpt_to.size(), 2u);
        mail::ReceivedMessage read = mail::ParseMessage(m.data);
        EXPECT_TRUE(by_subject.emplace(read.subject, read).second) << "twice: " << read.subject;
    }
    const std::map<std::string, std::string> bodies = {
        {"[news] files", "See the files."}, {"[news] html", "J\xc3\xbcrgen writes"},
        {"[news] nul", "before"},           {"[news] cte", "kept"},
        {"[news] headers", "many"},         {"[news] noboundary", "only text"},
        {"[news] deep", "nested"}};
    for (const auto& [subject, text] : bodies) {
        ASSERT_EQ(by_subject.count(subject), 1u) << subject;
        EXPECT_NE(by_subject[subject].plain_body.find(text), std::string::npos)
            << subject << ": " << by_subject[subject].plain_body;
    }
    EXPECT_NE(by_subject["[news] nul"].plain_body.find("after"), std::string::npos);
    ASSERT_EQ(by_subject["[news] deep"].attachments.size(), 1u);
    // The nested message goes on whole, below its part's own header.
    EXPECT_EQ(by_subject["[news] deep"].attachments[0].data,
              rfc822.substr(rfc822.find("\r\n\r\n") + 4));
    const mail::ReceivedMessage& forwarded = by_subject["[news] files"];
    std::vector<std::string> names;
    for (const mail::Attachment& attachment : forwarded.attachments) {
        names.push_back(attachment.display_name);
        EXPECT_EQ(attachment.data, "data");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"bashrc", "evil.exe", "_NUL",
                                               std::string(196, 'n') + ".txt"}));
    for (const ReceivedMail& m : posts) {
        EXPECT_EQ(m.data.find("../"), std::string::npos);
        EXPECT_EQ(m.data.find("Windows"), std::string::npos);
    }
}

}  // namespace
}  // namespace app
