// What members receive, read as their mail program reads it: every message is
// caught at an SMTP sink and parsed by Python's email package under its strict
// policy; texts, attachment bytes and headers are compared with what was sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/list/recipient_cache.h"
#include "app/mail/acknowledgement.h"
#include "app/mail/forwarding.h"
#include "app/mail/mail_context.h"
#include "app/mail/mail_out.h"
#include "platform/mail/mail_config.h"
#include "platform/mail/mail_store.h"
#include "platform/mail/relay_library.h"
#include "platform/mail/store_backend.h"
#include "support/email.h"
#include "support/smapi.h"
#include "tests/app/list/list_test_support.h"
#include "tests/platform/mail/peers.h"
#include "tests/support/mapi_sandbox.h"

namespace app {
namespace {

using namespace testing_support;
using mail::testing::ReadAsAMailProgram;
using mail::testing::ReadMail;
using mail::testing::ReceivedMail;

std::string AllBytes() {
    std::string bytes;
    for (int i = 0; i < 4096; ++i)
        bytes += static_cast<char>((i * 7 + i / 256) & 0xff);
    return bytes;
}

std::string Base64(std::string_view bytes) {
    static constexpr std::string_view kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(group >> 18) & 63];
        out += kDigits[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
        if ((i / 3 + 1) % 19 == 0)
            out += "\r\n";
    }
    return out + "\r\n";
}

// Every message well formed; no two with one Message-ID; each dated within the run.
void ExpectWellFormedAndDistinct(const std::vector<ReadMail>& mails) {
    std::set<std::string> ids;
    const std::time_t now = std::time(nullptr);
    for (const ReadMail& m : mails) {
        EXPECT_TRUE(m.faults.empty()) << m.faults.front();
        const auto id = m.Header("Message-ID");
        ASSERT_EQ(id.size(), 1u);
        EXPECT_TRUE(ids.insert(id[0]).second) << "Message-ID used twice: " << id[0];
        const auto date = m.Header("Date");
        ASSERT_EQ(date.size(), 1u);
        std::tm tm{};
        ASSERT_NE(strptime(date[0].c_str(), "%a, %d %b %Y %H:%M:%S", &tm), nullptr) << date[0];
        EXPECT_LE(std::abs(static_cast<double>(timegm(&tm) - now)), 26 * 3600.0) << date[0];
        EXPECT_TRUE(m.Header("Bcc").empty()) << "a blind copy never shows";
    }
}

std::vector<ReadMail> ReadAll(const std::vector<ReceivedMail>& mails) {
    std::vector<ReadMail> read;
    for (const ReceivedMail& m : mails)
        read.push_back(ReadAsAMailProgram(m.data));
    return read;
}

class MemberView : public ListTest {
  protected:
    void SetUp() override {
        OpenNew();
        context.mail_settings.smtp_host = "127.0.0.1";
        context.mail_settings.smtp_port = sink.port();
        context.mail_settings.from_address = "list@example.org";
        context.mail_settings.from_name = "Bücherfreunde Köln";
        context.mail_settings.connect_timeout = std::chrono::seconds(10);
        store = mail::MailStore::OpenMaildir(context.mail_settings, program.File("Mail"),
                                             "MailingList");
        context.store = store.get();
        members = &store->Root(1).AddFolder("Members");
    }
    void TearDown() override { context.store = nullptr; }

    mail::testing::SmtpSink sink;
    MailContext context;
    std::unique_ptr<mail::MailStore> store;
    mail::Folder* members = nullptr;
    RecipientCache cache;
};

// A post as its sender's program wrote it, and what every member must read of it.
struct Post {
    std::string name;
    std::string raw;
    std::string subject;  // decoded
    std::string text;     // the text part, decoded
    struct File {
        std::string name, type, charset, contents;
    };
    std::vector<File> files;
};

std::string Head(const std::string& subject, const std::string& type) {
    return "From: =?iso-8859-1?q?J=FCrgen_M=FCller?= <juergen@example.org>\r\n"
           "To: list@example.org\r\nDate: Tue, 01 Dec 2026 10:00:00 +0000\r\n"
           "Message-ID: <" +
           std::to_string(std::hash<std::string>{}(subject)) +
           "@example.org>\r\nSubject: " + subject +
           "\r\nMIME-Version: 1.0\r\nContent-Type: " + type + "\r\n";
}

std::vector<Post> Posts() {
    const std::string bytes = AllBytes();
    const std::string inner =
        "From: Ann <ann@example.org>\r\nSubject: inner\r\n\r\n.hidden\r\n.\r\nFrom here\r\n";
    const std::string wide(2000, 'w');
    // Binary as it stands in the message: every byte but the line ends, in one long line.
    std::string raw;
    for (int i = 0; i < 3000; ++i) {
        const char c = static_cast<char>(i & 0xff);
        raw += c == '\r' || c == '\n' ? 'x' : c;
    }
    std::vector<Post> posts;
    posts.push_back(
        {"alternative",
         Head("=?utf-8?q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=", "multipart/alternative; boundary=A") +
             "\r\n--A\r\nContent-Type: text/plain; charset=utf-8\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n\r\nHallo =C3=A0 tous=\r\n, "
             "bis bald\r\n--A\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Hallo</p>\r\n"
             "--A--\r\n",
         "Grüße aus Köln",
         "Hallo à tous, bis bald\r\n",
         {}});
    posts.push_back(
        {"related",
         Head("inline picture", "multipart/related; boundary=R") +
             "\r\n--R\r\nContent-Type: text/html; charset=windows-1252\r\n"
             "Content-Transfer-Encoding: 8bit\r\n\r\n<p>See \x93our\x94 <img src=\"cid:p1\" "
             "alt=\"\"> <a href=\"https://example.org/photos\">photos</a> \x80 5</p>\r\n"
             "--R\r\nContent-Type: image/png\r\nContent-ID: <p1>\r\n"
             "Content-Disposition: inline; filename=\"p.png\"\r\n"
             "Content-Transfer-Encoding: base64\r\n\r\n" +
             Base64(bytes) + "--R--\r\n",
         "inline picture",
         "See “our” photos <https://example.org/photos> € 5\r\n",
         {{"p.png", "image/png", "", bytes}}});
    posts.push_back(
        {"mixed",
         Head("=?ISO-2022-JP?B?GyRCJEskWyRzJDQbKEI=?= files", "multipart/mixed; boundary=M") +
             "\r\n--M\r\nContent-Type: text/plain; charset=ISO-2022-JP\r\n\r\n"
             "\x1b$B$K$[$s$4\x1b(B\r\n--M\r\n"
             "Content-Type: application/octet-stream\r\nContent-Disposition: attachment;\r\n"
             " filename*0*=utf-8''%E6%97%A5%E6%9C%AC%E8%AA%9E%E3%81%AE%E3%81%A8%E3%81%A6;\r\n"
             " filename*1*=%E3%82%82%E9%95%B7%E3%81%84.bin\r\n"
             "Content-Transfer-Encoding: base64\r\n\r\n" +
             Base64(bytes) +
             "--M\r\nContent-Type: text/plain; charset=iso-8859-1; name=\"caf\xe9.txt\"\r\n"
             "Content-Disposition: attachment; filename*=iso-8859-1''caf%E9.txt\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
             "caf=E9 " + std::string(990, 'q') + "=\r\n" + std::string(100, 'q') +
             "\r\n.dot\r\nFrom x\r\n--M\r\nContent-Type: message/rfc822\r\n"
             "Content-Disposition: attachment; filename=\"inner.eml\"\r\n\r\n" +
             inner +
             "--M\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment;"
             " filename=raw.dat\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
             raw + "\r\n--M--\r\n",
         "にほんご files",
         "にほんご",
         {{"日本語のとても長い.bin", "application/octet-stream", "", bytes},
          {"café.txt", "text/plain", "iso-8859-1",
           "café " + std::string(1090, 'q') + "\r\n.dot\r\nFrom x"},
          {"inner.eml", "message/rfc822", "", ""},
          {"raw.dat", "application/octet-stream", "", raw}}});
    posts.push_back(
        {"signed",
         Head("signed",
              "multipart/signed; micalg=pgp-sha256; "
              "protocol=\"application/pgp-signature\"; boundary=S") +
             "\r\n--S\r\nContent-Type: text/plain; charset=utf-8\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n\r\nsigned =C3=BC\r\n--S\r\n"
             "Content-Type: application/pgp-signature; name=\"signature.asc\"\r\n"
             "Content-Disposition: attachment; filename=\"signature.asc\"\r\n\r\n"
             "-----BEGIN PGP SIGNATURE-----\r\nabc\r\n-----END PGP SIGNATURE-----\r\n--S--\r\n",
         "signed",
         "signed ü",
         {{"signature.asc", "application/pgp-signature", "",
           "-----BEGIN PGP SIGNATURE-----\r\nabc\r\n-----END PGP SIGNATURE-----"}}});
    posts.push_back({"eight bit",
                     Head("=?windows-1252?q?=93quoted=94?=", "text/plain; charset=utf-8") +
                         "Content-Transfer-Encoding: 8bit\r\n\r\n.first\r\nFrom the start\r\n" +
                         wide + "\r\n.\r\nend \xe2\x82\xac\r\n",
                     "“quoted”",
                     ".first\r\nFrom the start\r\n" + wide + "\r\n.\r\nend €\r\n",
                     {}});
    posts.push_back({"broken names",
                     Head("broken names", "multipart/mixed; boundary=B") +
                         "\r\n--B\r\nContent-Type: text/plain\r\n\r\nsee files\r\n--B\r\n"
                         "Content-Type: application/pdf\r\nContent-Disposition: attachment; "
                         "filename*=utf-8''r%C3%A9sum%C3%A9%0D%0A.pdf\r\n\r\n%PDF\r\n--B\r\n"
                         "Content-Type: /\r\nContent-Disposition: attachment; "
                         "filename=s.bin\r\n\r\nbytes\r\n--B--\r\n",
                     "broken names",
                     "see files",
                     {{"résumé  .pdf", "application/pdf", "", "%PDF"},
                      {"s.bin", "application/octet-stream", "", "bytes"}}});
    return posts;
}

// Posts of every common shape, forwarded in a blind-copy batch: each member reads the
// subject and text as sent, and every attachment under its name, type and charset,
// byte for byte; nobody sees the other members.
TEST_F(MemberView, ForwardedPostsReadAsTheirSenderWroteThem) {
    for (const char* member : {"ann@example.org", "bob@example.org", "cy@example.org"})
        entries->insertentry(true, member, "news", "", "", "", 0, false, false);
    settings.ForwardToWhom = ForwardTarget::kAll;
    settings.CheckUser = false;
    settings.SendCount = 500;
    settings.DefaultToAddress = "archive@example.org";
    settings.AlwaysResolveAddresses = false;
    const std::vector<Post> posts = Posts();
    for (const Post& post : posts)
        members->AppendMessage(post.raw, false);
    Forwarder forwarder(*entries, cache);
    for (std::size_t i = 1; i <= members->ItemCount(); ++i) {
        mail::MailItem& item = members->Item(i);
        EXPECT_TRUE(forwarder.forwardmailmessage(item, item.Subject(), "juergen@example.org"));
    }
    const auto mails = sink.WaitForMessages(posts.size());
    ASSERT_EQ(mails.size(), posts.size());
    const std::vector<ReadMail> read = ReadAll(mails);
    ExpectWellFormedAndDistinct(read);
    for (std::size_t i = 0; i < posts.size(); ++i) {
        const auto& m = read[i];
        const auto post = std::find_if(posts.begin(), posts.end(), [&](const Post& p) {
            return m.Header("Subject") == std::vector<std::string>{p.subject};
        });
        ASSERT_NE(post, posts.end()) << "subject " << m.Header("Subject").front();
        SCOPED_TRACE(post->name);
        EXPECT_EQ(mails[i].rcpt_to,
                  (std::vector<std::string>{"archive@example.org", "ann@example.org",
                                            "bob@example.org", "cy@example.org"}));
        EXPECT_EQ(m.Header("To"), std::vector<std::string>{"archive@example.org"});
        EXPECT_EQ(m.Header("From"),
                  std::vector<std::string>{"Bücherfreunde Köln <list@example.org>"});
        ASSERT_EQ(m.parts.size(), post->files.size() + 1);
        EXPECT_EQ(m.parts[0].type, "text/plain");
        EXPECT_EQ(m.parts[0].contents, post->text);
        for (std::size_t f = 0; f < post->files.size(); ++f) {
            const Post::File& want = post->files[f];
            const mail::testing::MailPart& got = m.parts[f + 1];
            SCOPED_TRACE(want.name);
            EXPECT_EQ(got.file_name, want.name);
            EXPECT_EQ(got.type, want.type);
            EXPECT_EQ(got.charset, want.charset);
            if (want.type == "message/rfc822") {
                EXPECT_NE(got.contents.find("Subject: inner\r\n\r\n.hidden\r\n.\r\nFrom here"),
                          std::string::npos)
                    << got.contents;
            } else {
                EXPECT_TRUE(got.contents == want.contents) << got.contents.substr(0, 200);
            }
        }
    }
}

// A mail-out by every sending method, in HTML with merge fields where the method takes
// HTML: each member reads their own name as written, the subject, the links' addresses
// in the plain text, and both attachments byte for byte under their names; no member
// sees another, and no two messages share a Message-ID.
TEST_F(MemberView, MailOutsReadAsSentByEveryMethod) {
    database->CreateTemporaryTables();
    struct Member {
        std::string address, name;
    };
    const std::vector<Member> people = {{"zoe@example.test", "Zoë Ørsted-Müller"},
                                        {"tom@example.test", "Tom & Jerry <b>Co</b>"},
                                        {"oedipe@example.test", "Œdipe Ærø"}};
    strata::TStrataTable& t = database->tblCV();
    for (const Member& m : people) {
        t.Append();
        t.FieldByName("Item")->SetAsString(m.address);
        t.FieldByName("Category")->SetAsString("news");
        t.FieldByName("Name")->SetAsString(m.name);
        t.Post();
    }
    const std::string bytes = AllBytes();
    const std::string binary = program.File("Übersicht – Jahresbericht 2026.bin");
    mail::testing::WriteFile(binary, bytes);
    const std::string note = program.File("note.eml");
    mail::testing::WriteFile(note,
                             "From: Ann <ann@example.org>\r\nSubject: inner\r\n\r\n"
                             ".hidden\r\nFrom here\r\n");

    support::testing::MapiSandbox sandbox;
    sandbox.RegisterMapi("1");
    setenv(std::string(support::kModuleDirVariable).c_str(),
           std::filesystem::path(CORVANE_mapi32_MODULE).parent_path().c_str(), 1);
    sandbox.WriteUser(mail::kApplicationKey, "SMTPHost", "127.0.0.1");
    sandbox.WriteUser(mail::kApplicationKey, "SMTPPort", std::to_string(sink.port()));
    sandbox.WriteUser(mail::kApplicationKey, "SMTPEmail", "list@example.org");
    sandbox.WriteUser(mail::kApplicationKey, "SMTPName", "Bücherfreunde Köln");
    mail::testing::DnsStub dns("example.test MX 10 mx.example.test\nmx.example.test A 127.0.0.1\n");
    context.mail_settings.dns_host = "127.0.0.1";
    context.mail_settings.dns_timeout_ms = 2000;
    settings.AlwaysResolveAddresses = false;
    settings.AddSignaturePrior = true;
    MailOut out(settings, *database, context, entries.get());
    out.OpenSMTPServerDLL({CORVANE_SMTPServer_MODULE});
    out.relay()->SetOptions(
        {dns.port(), sink.port(), std::chrono::seconds(5), std::chrono::seconds(5)});
    const std::string subject = "Grüße – Ausgabe 7 ✓ " + std::string(120, 'x') + " Ende";
    out.subject = subject;
    out.attachments = {binary, note};

    struct Run {
        int method;
        std::int32_t send_count;
        bool html;
    };
    const Run runs[] = {{kMethodSmtp, 1, true},    {kMethodSmtp, 2, false},
                        {kMethodOutlook, 1, true}, {kMethodMapiControl, 1, false},
                        {kMethodEmail, 1, false},  {kMethodRelay, 1, true}};
    std::vector<ReadMail> everything;
    std::size_t before = 0;
    for (const Run& run : runs) {
        SCOPED_TRACE(std::to_string(run.method) + "/" + std::to_string(run.send_count));
        settings.EmailMethod = run.method;
        settings.SendCount = run.send_count;
        out.html = run.html;
        out.text = run.send_count != 1 ? "Liebe Mitglieder,\r\n.dot line\r\nFrom here"
                   : run.html          ? "<html><body><p>Liebe %FULL_NAME%,</p><p>lies "
                                         "<a href=\"https://example.org/n?id=1&amp;x=2\">die News</a> "
                                         "f&uuml;r %EMAIL%.</p></body></html>"
                              : "Liebe %FULL_NAME%,\r\nNeuigkeiten für %EMAIL%.\r\n.dot\r\nFrom x";
        out.recipients_valid = false;
        EXPECT_EQ(out.Button2Click(), 3) << AskedTexts();
        const std::size_t messages = run.send_count == 1 ? 3 : 2;
        const auto mails = sink.WaitForMessages(before + messages, std::chrono::seconds(30));
        ASSERT_EQ(mails.size(), before + messages);
        for (std::size_t k = before; k < mails.size(); ++k) {
            const ReadMail m = ReadAsAMailProgram(mails[k].data);
            everything.push_back(m);
            EXPECT_EQ(m.Header("Subject"), std::vector<std::string>{subject});
            EXPECT_EQ(m.Header("From"),
                      std::vector<std::string>{"Bücherfreunde Köln <list@example.org>"});
            const auto member = std::find_if(people.begin(), people.end(), [&](const Member& p) {
                return mails[k].rcpt_to.front() == p.address;
            });
            ASSERT_NE(member, people.end());
            std::string headers;
            for (const auto& [name, value] : m.headers)
                headers += name + ": " + value + "\n";
            for (const Member& other : people) {
                if (run.send_count != 1 || &other != &*member) {
                    EXPECT_EQ(headers.find(other.address), std::string::npos) << headers;
                }
            }
            const std::size_t files = 2;
            ASSERT_EQ(m.parts.size(), files + (run.html ? 2 : 1));
            const std::string& plain = m.parts[0].contents;
            if (run.send_count != 1) {
                EXPECT_EQ(plain, "Liebe Mitglieder,\r\n.dot line\r\nFrom here");
            } else if (run.html) {
                EXPECT_EQ(m.parts[1].type, "text/html");
                EXPECT_NE(m.parts[1].contents.find("Liebe " + HtmlText(member->name) + ","),
                          std::string::npos)
                    << m.parts[1].contents;
                EXPECT_NE(plain.find("Liebe " + member->name +
                                     ",\r\nlies die News "
                                     "<https://example.org/n?id=1&x=2> für " +
                                     member->address + "."),
                          std::string::npos)
                    << plain;
            } else {
                EXPECT_EQ(plain, "Liebe " + member->name + ",\r\nNeuigkeiten für " +
                                     member->address + ".\r\n.dot\r\nFrom x");
            }
            const mail::testing::MailPart& file = m.parts[m.parts.size() - 2];
            const mail::testing::MailPart& message = m.parts.back();
            const std::string name = "Übersicht – Jahresbericht 2026.bin";
            // The session method shortens attachment names to 8.3 form.
            EXPECT_EQ(file.file_name, run.method == kMethodEmail ? "cht 2026.bin" : name);
            EXPECT_TRUE(file.contents == bytes);
            EXPECT_EQ(message.type, "message/rfc822");
            EXPECT_NE(message.contents.find("Subject: inner\r\n\r\n.hidden\r\nFrom here"),
                      std::string::npos)
                << message.contents;
        }
        before = mails.size();
    }
    ExpectWellFormedAndDistinct(everything);
    out.FreeSMTPServerDLL();
}

// Acknowledgements by each route carry their non-ASCII subject, header, sentence and
// footer whole; the Simple-MAPI route cuts a long subject to 255 letters, never inside
// one.
TEST_F(MemberView, AcknowledgementsCarryTheirTextWholeByEveryRoute) {
    support::testing::MapiSandbox sandbox;
    sandbox.RegisterMapi("1");
    setenv(std::string(support::kModuleDirVariable).c_str(),
           std::filesystem::path(CORVANE_mapi32_MODULE).parent_path().c_str(), 1);
    sandbox.WriteUser(mail::kApplicationKey, "SMTPHost", "127.0.0.1");
    sandbox.WriteUser(mail::kApplicationKey, "SMTPPort", std::to_string(sink.port()));
    sandbox.WriteUser(mail::kApplicationKey, "SMTPEmail", "list@example.org");
    sandbox.WriteUser(mail::kApplicationKey, "SMTPName", "Bücherfreunde Köln");
    settings.SendAcknowledgement = true;
    settings.memHeader = "Liebe Leserin, lieber Leser,\r\n¡Hola! Ça va?";
    settings.memFooter = "— Ihr Team\r\n.\r\nFrom the list";
    std::string long_subject;
    for (int i = 0; i < 30; ++i)
        long_subject += "Bestätigung ";  // 12 letters, 13 bytes each
    settings.AcknowledgementSubject = long_subject;
    const std::string sentence = "juergen@example.org wurde der Kategorie „Bücher“ hinzugefügt.";
    Acknowledger acks(*entries, context);
    for (int method : {kMethodSmtp, kMethodOutlook, kMethodMapiControl}) {
        settings.EmailMethod = method;
        acks.SendAcknowledgement("juergen@example.org", sentence);
    }
    const auto mails = sink.WaitForMessages(3);
    ASSERT_EQ(mails.size(), 3u) << AskedTexts();
    const std::vector<ReadMail> read = ReadAll(mails);
    ExpectWellFormedAndDistinct(read);
    for (std::size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        const ReadMail& m = read[i];
        EXPECT_EQ(mails[i].rcpt_to, std::vector<std::string>{"juergen@example.org"});
        EXPECT_EQ(m.Header("From"),
                  std::vector<std::string>{"Bücherfreunde Köln <list@example.org>"});
        EXPECT_EQ(m.Header("Subject"),
                  std::vector<std::string>{i < 2 ? long_subject
                                                 : support::Utf8Prefix(long_subject, 255)});
        ASSERT_EQ(m.parts.size(), 1u);
        EXPECT_EQ(m.parts[0].contents, "Liebe Leserin, lieber Leser,\r\n¡Hola! Ça va?\r\n\r\n" +
                                           sentence +
                                           "\r\n\r\n— Ihr Team\r\n.\r\nFrom the list\r\n");
    }
}

// Without an SMTP server the store method files each message in the Outbox of the
// mailbox on the IMAP server, where the mail program that sends it later reads it: well
// formed, merged per member or with the batch as its blind copies (the sender's own
// copy), and its attachment byte for byte.
TEST_F(MemberView, StoreMethodFilesReadableMessagesInTheOutboxOnTheServer) {
    if (!mail::testing::DovecotServer::Available())
        GTEST_SKIP() << "needs root and dovecot";
    mail::testing::DovecotServer server;
    mail::OpenMaildirBackend(server.maildir("owner"), "seed")->CreateFolder({"Outbox"});
    server.Start();
    context.mail_settings.smtp_host.clear();
    context.mail_settings.store_url =
        "imap://owner:secret@127.0.0.1:" + std::to_string(server.port());
    context.mail_settings.store_timeout = std::chrono::seconds(60);
    auto imap = mail::MailStore::OpenImap(context.mail_settings);
    context.store = imap.get();
    database->CreateTemporaryTables();
    for (const char* row : {"zoe@example.test|Zoë Ørsted", "tom@example.test|Tom & Jerry"}) {
        const std::string text(row);
        strata::TStrataTable& t = database->tblCV();
        t.Append();
        t.FieldByName("Item")->SetAsString(text.substr(0, text.find('|')));
        t.FieldByName("Name")->SetAsString(text.substr(text.find('|') + 1));
        t.Post();
    }
    const std::string bytes = AllBytes();
    const std::string file = program.File("Übersicht.bin");
    mail::testing::WriteFile(file, bytes);
    settings.EmailMethod = kMethodOutlook;
    settings.AlwaysResolveAddresses = false;
    MailOut out(settings, *database, context, entries.get());
    out.subject = "Grüße";
    out.attachments = {file};
    out.html = true;
    for (std::int32_t send_count : {1, 2}) {
        settings.SendCount = send_count;
        out.text = send_count == 1
                       ? "<p>Liebe %FULL_NAME%, <a href=\"https://e.example/\">hier</a></p>"
                       : "<p>Liebe alle</p>";
        out.recipients_valid = false;
        EXPECT_EQ(out.Button2Click(), 2) << AskedTexts();
    }
    mail::Folder& outbox = imap->Root(1).SubFolder("Outbox");
    outbox.Refresh();
    ASSERT_EQ(outbox.ItemCount(), 3u);
    std::vector<ReadMail> read;
    std::multiset<std::string> names;
    for (std::size_t i = 1; i <= outbox.ItemCount(); ++i) {
        const ReadMail m =
            ReadAsAMailProgram(imap->Backend().Fetch(outbox.Path(), outbox.Item(i).EntryId()));
        EXPECT_EQ(m.Header("Subject"), std::vector<std::string>{"Grüße"});
        ASSERT_EQ(m.parts.size(), 3u);
        EXPECT_EQ(m.parts[2].file_name, "Übersicht.bin");
        EXPECT_TRUE(m.parts[2].contents == bytes);
        const auto bcc = m.Header("Bcc");
        if (bcc.empty()) {
            names.insert(m.parts[0].contents);
        } else {
            EXPECT_EQ(bcc, std::vector<std::string>{"tom@example.test, zoe@example.test"});
            EXPECT_EQ(m.parts[0].contents, "Liebe alle\r\n");
        }
        read.push_back(m);
    }
    for (const ReadMail& m : read) {
        EXPECT_TRUE(m.faults.empty()) << m.faults.front();
    }
    EXPECT_EQ(names,
              (std::multiset<std::string>{"Liebe Tom & Jerry, hier <https://e.example/>\r\n",
                                          "Liebe Zoë Ørsted, hier <https://e.example/>\r\n"}));
    context.store = nullptr;
}

// One forward per member: each is addressed to that member alone, ends with the list's
// signature, and asks for a read receipt to the list's own address.
TEST_F(MemberView, ForwardsOnePerMemberCarryTheSignatureAndTheReceiptRequest) {
    for (const char* member : {"ann@example.org", "bob@example.org"})
        entries->insertentry(true, member, "news", "", "", "", 0, false, false);
    settings.ForwardToWhom = ForwardTarget::kAll;
    settings.CheckUser = false;
    settings.SendCount = 1;
    settings.SigOnForward = true;
    settings.Memsignature = "-- \r\nBücherfreunde Köln · Abmelden: unsubscribe";
    settings.Acknowledge = true;
    settings.AlwaysResolveAddresses = false;
    members->AppendMessage(Posts()[4].raw, false);
    Forwarder forwarder(*entries, cache);
    mail::MailItem& item = members->Item(1);
    EXPECT_TRUE(forwarder.forwardmailmessage(item, item.Subject(), "juergen@example.org"));
    const auto mails = sink.WaitForMessages(2);
    ASSERT_EQ(mails.size(), 2u);
    const std::vector<ReadMail> read = ReadAll(mails);
    ExpectWellFormedAndDistinct(read);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string member = i == 0 ? "ann@example.org" : "bob@example.org";
        EXPECT_EQ(mails[i].rcpt_to, std::vector<std::string>{member});
        EXPECT_EQ(read[i].Header("To"), std::vector<std::string>{member});
        EXPECT_EQ(read[i].Header("Disposition-Notification-To"),
                  std::vector<std::string>{"Bücherfreunde Köln <list@example.org>"});
        ASSERT_EQ(read[i].parts.size(), 1u);
        EXPECT_TRUE(read[i].parts[0].contents.ends_with(
            "end €\r\n\r\n-- \r\nBücherfreunde Köln · Abmelden: unsubscribe\r\n"))
            << read[i].parts[0].contents;
    }
}

// Addresses typed with a name, as in a mail program's address line ("Name <address>",
// "Name [address]"), reach that address under that name by the store and SMTP methods
// and as the forwards' default To address; before, each such message failed.
TEST_F(MemberView, AddressesTypedWithANameReachThatAddressUnderThatName) {
    database->CreateTemporaryTables();
    entries->insertentry(true, "zoe@example.test", "news", "", "", "", 0, false, false);
    settings.EmailMethod = kMethodOutlook;
    settings.SendCount = 1;
    settings.AlwaysResolveAddresses = true;
    for (int method : {kMethodOutlook, kMethodSmtp}) {
        settings.EmailMethod = method;
        MailOut out(settings, *database, context, entries.get());
        out.subject = "typed";
        out.text = "Hello";
        out.cc_list = {"Ann Example <ann@example.org>", "Carl Köhler [SMTP:carl@example.org]"};
        EXPECT_EQ(out.Button2Click(), 1) << AskedTexts();
        EXPECT_EQ(out.failed_count, 0);
    }
    settings.ForwardToWhom = ForwardTarget::kAll;
    settings.CheckUser = false;
    settings.SendCount = 500;
    settings.DefaultToAddress = "\"Archiv Köln\" <archive@example.org>";
    members->AppendMessage(Posts()[0].raw, false);
    Forwarder forwarder(*entries, cache);
    mail::MailItem& item = members->Item(1);
    EXPECT_TRUE(forwarder.forwardmailmessage(item, item.Subject(), "juergen@example.org"));
    const auto mails = sink.WaitForMessages(3);
    ASSERT_EQ(mails.size(), 3u);
    const std::vector<ReadMail> read = ReadAll(mails);
    ExpectWellFormedAndDistinct(read);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(mails[i].rcpt_to, (std::vector<std::string>{"zoe@example.test", "ann@example.org",
                                                              "carl@example.org"}));
        EXPECT_EQ(read[i].Header("Cc"),
                  std::vector<std::string>{"Ann Example <ann@example.org>, Carl Köhler "
                                           "<carl@example.org>"});
    }
    EXPECT_EQ(mails[2].rcpt_to,
              (std::vector<std::string>{"archive@example.org", "zoe@example.test"}));
    EXPECT_EQ(read[2].Header("To"), std::vector<std::string>{"Archiv Köln <archive@example.org>"});
}

}  // namespace
}  // namespace app
