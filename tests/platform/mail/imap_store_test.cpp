#include <gtest/gtest.h>

#include "platform/mail/mail_error.h"
#include "platform/mail/mail_store.h"
#include "platform/mail/vmime_support.h"
#include "tests/platform/mail/peers.h"

namespace mail {
namespace {

std::string Raw(int number, bool with_reply_to = false) {
    return "From: Sender " + std::to_string(number) + " <s" + std::to_string(number) +
           "@example.org>\r\nTo: list@example.org\r\n" +
           (with_reply_to ? "Reply-To: answers@example.org\r\n" : "") + "Subject: SUBSCRIBE news " +
           std::to_string(number) + "\r\nDate: Tue, 1 Dec 2026 10:00:0" + std::to_string(number) +
           " +0000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody " +
           std::to_string(number) + " äöü\r\n";
}

class ImapStore : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::DovecotServer::Available())
            GTEST_SKIP() << "needs root and dovecot";
        server_.emplace();
        // The account's mail is a Maildir++ tree, filled before the server starts.
        auto backend = OpenMaildirBackend(server_->maildir("alice"), "seed");
        backend->CreateFolder({"MailingList"});
        for (int i = 1; i <= 5; ++i)
            backend->Append({"MailingList"}, Raw(i, i == 2), i == 5);
        backend->CreateFolder({"Contacts"});
        backend->Append({"Contacts"},
                        "From: a@example.org\r\nSubject: contact\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: text/vcard; charset=utf-8\r\n"
                        "Content-Disposition: attachment; filename=ann.vcf\r\n\r\n"
                        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Example\r\n"
                        "EMAIL:ann@example.org\r\nEND:VCARD\r\n",
                        true);
        server_->Start();
        settings_.store_url = "imap://alice:secret@127.0.0.1:" + std::to_string(server_->port());
        settings_.store_timeout = std::chrono::seconds(10);
        settings_.from_address = "owner@example.org";
    }

    std::optional<testing::DovecotServer> server_;
    MailSettings settings_;
};

TEST_F(ImapStore, ReadsMarksDeletesAndForwardsItems) {
    testing::SmtpSink sink;
    settings_.smtp_host = "127.0.0.1";
    settings_.smtp_port = sink.port();
    auto store = MailStore::Open(settings_, {}, "MailingList");
    Folder& top = store->Root("<Root>");
    EXPECT_EQ(&store->Root("Personal Folders"), &top);
    ASSERT_NE(top.FindFolder("inbox"), nullptr);
    Folder& list = top.SubFolder("MailingList");
    EXPECT_EQ(list.DefaultItemType(), 0);
    ASSERT_EQ(list.ItemCount(), 5u);
    EXPECT_EQ(list.UnreadCount(), 4u);

    for (std::size_t i = list.ItemCount(); i >= 1; --i) {
        MailItem& item = list.Item(i);
        EXPECT_EQ(item.Subject(), "SUBSCRIBE news " + std::to_string(i));
        EXPECT_EQ(item.PlainBody(), "Body " + std::to_string(i) + " äöü\r\n");
        EXPECT_EQ(item.Unread(), i != 5);
        ASSERT_TRUE(item.SentOn().has_value());
        if (i % 2 == 0) {
            item.Remove();
        } else {
            item.SetUnread(false);
        }
    }
    // Reading did not mark anything seen; marking did.
    EXPECT_EQ(list.UnreadCount(), 0u);
    EXPECT_EQ(list.Item(2).Removed(), true);

    list.Refresh();
    ASSERT_EQ(list.ItemCount(), 3u);
    EXPECT_EQ(list.Item(2).Subject(), "SUBSCRIBE news 3");
    Folder& deleted = top.SubFolder("Deleted Items");
    ASSERT_EQ(deleted.ItemCount(), 2u);
    // In "Deleted Items" the items arrived in the order they were removed.
    EXPECT_EQ(deleted.Item(1).Sender(SenderMethod::kCdo).address, "s4@example.org");
    EXPECT_EQ(deleted.Item(2).Sender(SenderMethod::kReplyRecipients).address,
              "answers@example.org");
    EXPECT_EQ(deleted.Item(2).Sender(SenderMethod::kCdo).address, "s2@example.org");

    auto forward = list.Item(1).Forward();
    forward->SetSubject(list.Item(1).Subject());
    forward->AddRecipient("", "member@example.org", RecipientType::kBcc);
    forward->Send();
    const auto mails = sink.WaitForMessages(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].rcpt_to, std::vector<std::string>{"member@example.org"});
    EXPECT_EQ(ParseMessage(mails[0].data).subject, "SUBSCRIBE news 1");

    // A second connection sees what the first one changed.
    auto other = MailStore::Open(settings_, {}, "MailingList");
    EXPECT_EQ(other->Root(1).SubFolder("MailingList").ItemCount(), 3u);
    EXPECT_EQ(other->Root(1).SubFolder("MailingList").UnreadCount(), 0u);
}

TEST_F(ImapStore, FoldersAndOutboxOnTheServer) {
    auto store = MailStore::Open(settings_, {}, "MailingList");
    Folder& top = store->Root(1);
    Folder& members = top.AddFolder("Members");
    EXPECT_EQ(members.ItemCount(), 0u);
    EXPECT_THROW(top.AddFolder("Members"), EMailError);
    EXPECT_THROW(top.SubFolder("Missing"), EMailError);

    auto draft = store->CreateItem();
    draft->SetSubject("Queued");
    draft->SetBody("Sent later");
    draft->AddRecipient("to@example.org");
    draft->Send();
    Folder& outbox = top.SubFolder("Outbox");
    ASSERT_EQ(outbox.ItemCount(), 1u);
    EXPECT_EQ(outbox.Item(1).Subject(), "Queued");
}

// Senders and recipients are what the headers say, never an address made up
// for one that cannot be read, so a bad one is refused where it is checked.
TEST_F(ImapStore, SendersAreTakenAsWrittenFromMalformedHeaders) {
    struct Case {
        std::string header;
        Mailbox sender;  // as the mail object gives it
        Mailbox reply;   // by the reply method
    };
    const std::vector<Case> cases = {
        {"From: john", {"", "john"}, {"john", "john"}},
        {"From: <>", {}, {}},
        {"From:", {}, {}},
        {"From: \"Joe\" <>", {"Joe", ""}, {"Joe", ""}},
        {"From: Joe <john>", {"Joe", "john"}, {"Joe", "john"}},
        {"From: John Smith", {"", "John Smith"}, {"John Smith", "John Smith"}},
        {"From: joe@example.org, ann@example.org",
         {"", "joe@example.org"},
         {"joe@example.org", "joe@example.org"}},
        {"From: Joe <joe@example.org>,\r\n Ann <ann@example.org>",
         {"Joe", "joe@example.org"},
         {"Joe", "joe@example.org"}},
        {"From: team: joe@example.org, ann@example.org;",
         {"", "joe@example.org"},
         {"joe@example.org", "joe@example.org"}},
        {"From: Joe <joe@example.org>\r\nReply-To: jim",
         {"Joe", "joe@example.org"},
         {"jim", "jim"}},
        {"From: Joe <joe@example.org>\r\nReply-To: <>",
         {"Joe", "joe@example.org"},
         {"Joe", "joe@example.org"}},
    };
    auto store = MailStore::Open(settings_, {}, "MailingList");
    Folder& odd = store->Root(1).AddFolder("Odd");
    for (const Case& test : cases)
        odd.AppendMessage(test.header + "\r\nSubject: subscribe\r\n\r\nbody\r\n", false);
    odd.AppendMessage(
        "From: a@example.org\r\nTo: john, <>, Ann <ann@example.org>\r\n"
        "Cc: team: bob;\r\nSubject: x\r\n\r\nbody\r\n",
        false);
    odd.Refresh();
    ASSERT_EQ(odd.ItemCount(), cases.size() + 1);
    std::string recipients;
    for (const Mailbox& box : odd.Item(cases.size() + 1).Recipients())
        recipients += box.name + " | " + box.address + "; ";
    EXPECT_EQ(recipients, " | john; Ann | ann@example.org;  | bob; ");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        MailItem& item = odd.Item(i + 1);
        const Case& test = cases[i];
        const auto shown = [](const Mailbox& box) { return box.name + " | " + box.address; };
        EXPECT_EQ(shown(item.Sender(SenderMethod::kCdo)), shown(test.sender)) << test.header;
        EXPECT_EQ(shown(item.Sender(SenderMethod::kReply)), shown(test.reply)) << test.header;
        EXPECT_EQ(item.SenderDisplayName(),
                  test.sender.name.empty() ? test.sender.address : test.sender.name)
            << test.header;
    }
}

TEST_F(ImapStore, ContactsComeFromVCardsInTheContactsFolder) {
    auto store = MailStore::Open(settings_, {}, "MailingList");
    Folder& contacts = store->Root(1).SubFolder("Contacts");
    EXPECT_EQ(contacts.DefaultItemType(), 2);
    ASSERT_EQ(contacts.ItemCount(), 1u);
    EXPECT_EQ(contacts.Contact(1).full_name, "Ann Example");
    EXPECT_EQ(contacts.Contact(1).email1, "ann@example.org");
    auto draft = store->CreateItem();
    Recipient& ann = draft->AddRecipient("Ann Example");
    EXPECT_TRUE(draft->Resolve(ann));
    EXPECT_EQ(ann.address, "ann@example.org");
}

// The server going away under an open store: every call is an error, and
// closing the store afterwards is clean.
TEST_F(ImapStore, AStoppedServerGivesErrorsAndTheStoreClosesCleanly) {
    auto store = MailStore::Open(settings_, {}, "MailingList");
    Folder& list = store->Root(1).SubFolder("MailingList");
    ASSERT_EQ(list.ItemCount(), 5u);
    EXPECT_EQ(list.Item(1).Subject(), "SUBSCRIBE news 1");
    server_->Stop();
    EXPECT_THROW(list.Item(1).SetUnread(false), EMailError);
    list.Refresh();
    EXPECT_THROW(list.ItemCount(), EMailError);
    store.reset();

    // Stopped while the store is idle, with no call failed yet: closing is clean too.
    server_.emplace();
    server_->Start();
    settings_.store_url = "imap://alice:secret@127.0.0.1:" + std::to_string(server_->port());
    store = MailStore::Open(settings_, {}, "MailingList");
    server_->Stop();
    store.reset();
}

// Mail that another client adds or removes while the store is open shows at
// the next refresh, also in a folder that was empty when first read.
TEST_F(ImapStore, ChangesByAnotherClientShowAfterARefresh) {
    auto store = MailStore::Open(settings_, {}, "MailingList");
    Folder& list = store->Root(1).SubFolder("MailingList");
    ASSERT_EQ(list.ItemCount(), 5u);
    Folder& members = store->Root(1).AddFolder("Members");
    ASSERT_EQ(members.ItemCount(), 0u);

    auto other = MailStore::Open(settings_, {}, "MailingList");
    Folder& other_list = other->Root(1).SubFolder("MailingList");
    other_list.AppendMessage(Raw(6), false);
    other_list.AppendMessage(Raw(7), false);
    other_list.Item(1).Remove();
    other->Root(1).SubFolder("Members").AppendMessage(Raw(8), false);

    list.Refresh();
    ASSERT_EQ(list.ItemCount(), 6u);
    EXPECT_EQ(list.Item(1).Subject(), "SUBSCRIBE news 2");
    EXPECT_EQ(list.Item(6).Subject(), "SUBSCRIBE news 7");
    members.Refresh();
    ASSERT_EQ(members.ItemCount(), 1u);
    EXPECT_EQ(members.Item(1).Subject(), "SUBSCRIBE news 8");
}

// What another mail program sees of a folder on the server, straight through
// vmime: each message's subject line and whether it is flagged deleted.
class OtherClient {
  public:
    explicit OtherClient(const std::string& store_url) {
        detail::EnsureVmime();
        vmime::utility::url url(store_url);
        const std::string user = url.getUsername(), password = url.getPassword();
        url.setUsername("");
        url.setPassword("");
        store_ = session_->getStore(url);
        store_->setProperty("auth.username", user);
        store_->setProperty("auth.password", password);
        store_->setCertificateVerifier(detail::AcceptAnyCertificate());
        store_->connect();
    }
    ~OtherClient() { store_->disconnect(); }

    // Flags message `number` deleted and leaves it there, as mail programs that
    // keep deleted mail until the folder is compacted do.
    void FlagDeleted(const std::string& folder_name, std::size_t number) {
        auto folder = Open(folder_name);
        folder->setMessageFlags(vmime::net::messageSet::byNumber(number),
                                vmime::net::message::FLAG_DELETED,
                                vmime::net::message::FLAG_MODE_ADD);
        folder->close(false);
    }

    std::vector<std::pair<std::string, bool>> Messages(const std::string& folder_name) {
        auto folder = Open(folder_name);
        std::vector<std::pair<std::string, bool>> out;
        if (folder->getMessageCount() > 0) {
            auto messages = folder->getMessages(vmime::net::messageSet::byNumber(1, -1));
            folder->fetchMessages(
                messages, vmime::net::fetchAttributes(vmime::net::fetchAttributes::FLAGS |
                                                      vmime::net::fetchAttributes::ENVELOPE));
            for (const auto& m : messages) {
                out.emplace_back(
                    m->getHeader()->Subject()->getValue<vmime::text>()->getWholeBuffer(),
                    (m->getFlags() & vmime::net::message::FLAG_DELETED) != 0);
            }
        }
        folder->close(false);
        return out;
    }

  private:
    vmime::shared_ptr<vmime::net::folder> Open(const std::string& name) {
        vmime::net::folder::path path;
        path.appendComponent(vmime::net::folder::path::component(name));
        auto folder = store_->getFolder(path);
        folder->open(vmime::net::folder::MODE_READ_WRITE);
        return folder;
    }

    vmime::shared_ptr<vmime::net::session> session_ = vmime::net::session::create();
    vmime::shared_ptr<vmime::net::store> store_;
};

// Removing an item takes that item only: a message another program flagged
// deleted, and keeps until it compacts, stays with its flag.
TEST_F(ImapStore, RemovingAnItemLeavesWhatAnotherProgramFlaggedDeleted) {
    OtherClient other(settings_.store_url);
    other.FlagDeleted("MailingList", 3);
    auto store = MailStore::Open(settings_, {}, "MailingList");
    Folder& list = store->Root(1).SubFolder("MailingList");
    ASSERT_EQ(list.ItemCount(), 4u);  // flagged deleted: not an item
    list.Item(1).Remove();
    list.Item(4).Remove();
    EXPECT_EQ(
        other.Messages("MailingList"),
        (std::vector<std::pair<std::string, bool>>{
            {"SUBSCRIBE news 2", false}, {"SUBSCRIBE news 3", true}, {"SUBSCRIBE news 4", false}}));
    EXPECT_EQ(store->Root(1).SubFolder("Deleted Items").ItemCount(), 2u);
}

// Folder names with "&" and beyond ASCII, made here and read by another client.
// The program checks its folder again and again on one connection: a folder that the
// last check emptied reads as empty, and mail that comes in later is found.
TEST_F(ImapStore, FolderThisConnectionEmptiedReadsEmptyAndThenShowsNewMail) {
    auto store = MailStore::OpenImap(settings_);
    Folder& list = store->Root(1).SubFolder("MailingList");
    ASSERT_EQ(list.ItemCount(), 5u);
    for (std::size_t i = list.ItemCount(); i >= 1; --i)
        list.Item(i).Remove();
    list.Refresh();
    EXPECT_EQ(list.ItemCount(), 0u);
    EXPECT_EQ(list.UnreadCount(), 0u);
    list.Refresh();
    EXPECT_EQ(list.ItemCount(), 0u);
    list.AppendMessage(Raw(9, false), false);
    list.Refresh();
    ASSERT_EQ(list.ItemCount(), 1u);
    EXPECT_NE(list.Item(1).Subject().find('9'), std::string::npos) << list.Item(1).Subject();
}

TEST_F(ImapStore, NonAsciiFolderNames) {
    auto store = MailStore::Open(settings_, {}, "MailingList");
    Folder& made = store->Root(1).AddFolder("Ärger & Über");
    made.AppendMessage(Raw(1), false);
    Folder& inner = made.AddFolder("日本 Liste");
    inner.AppendMessage(Raw(2), false);
    auto other = MailStore::Open(settings_, {}, "MailingList");
    Folder* found = other->Root(1).FindFolder("Ärger & Über");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Name(), "Ärger & Über");
    EXPECT_EQ(found->ItemCount(), 1u);
    ASSERT_NE(found->FindFolder("日本 Liste"), nullptr);
    EXPECT_EQ(found->SubFolder("日本 Liste").Item(1).Subject(), "SUBSCRIBE news 2");
    found->Item(1).Remove();
    EXPECT_EQ(other->Root(1).SubFolder("Deleted Items").ItemCount(), 1u);
}

TEST_F(ImapStore, WrongPasswordAndWrongAddressAreErrors) {
    MailSettings wrong = settings_;
    wrong.store_url = "imap://alice:wrong@127.0.0.1:" + std::to_string(server_->port());
    EXPECT_THROW(MailStore::Open(wrong, {}, "MailingList"), EMailError);
    wrong.store_url = "pop3://alice:secret@127.0.0.1:" + std::to_string(server_->port());
    EXPECT_THROW(MailStore::Open(wrong, {}, "MailingList"), EMailError);
}

}  // namespace
}  // namespace mail
