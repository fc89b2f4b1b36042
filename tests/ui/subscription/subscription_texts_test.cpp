/*
 * Tests the free functions that turn subscription addresses and metadata into display texts. They
 * cover URL normalising and canonical keys, lookup in a KeyedList by those keys, decoding of
 * metadata strings and parsing of Telegram links. They also cover the order in which titles,
 * descriptions, Telegram links and avatars are chosen, and the gate that lets only http and https
 * links reach a UrlLauncher.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "ui/subscription/subscription_texts.h"

namespace tamrik::ui {
namespace {

std::string show(const std::optional<QString>& v) { return v ? v->toStdString() : std::string("<none>"); }
// Wraps a UTF-8 literal as a present optional string.
std::optional<QString> s(const char* text) { return QString::fromUtf8(text); }

// Builds a SubscriptionMeta from four optional fields; the ones not passed stay nullopt.
SubscriptionMeta metaWith(std::optional<QString> title, std::optional<QString> telegram = std::nullopt,
                          std::optional<QString> description = std::nullopt,
                          std::optional<QString> avatar = std::nullopt) {
  SubscriptionMeta m;
  m.title = title;
  m.telegramUrl = telegram;
  m.description = description;
  m.avatarUrl = avatar;
  return m;
}

TEST(SubscriptionAddresses, NormalAndCanonicalForms) {
  // Normalising trims spaces and collapses repeated trailing slashes into one. The http check
  // ignores case and spaces and rejects nullopt.
  EXPECT_EQ(_normalizeUrl(QStringLiteral("  https://a.com/x//  ")), QStringLiteral("https://a.com/x/"));
  EXPECT_TRUE(_isHttpSubscriptionUrl(s("  HTTPS://X")));
  EXPECT_FALSE(_isHttpSubscriptionUrl(s("ftp://x")));
  EXPECT_FALSE(_isHttpSubscriptionUrl(std::nullopt));
  struct Case {
    const char* url;
    const char* canonical;
  };
  // The canonical form lowercases the host and drops user info, port, fragment and trailing slash,
  // while keeping the path's case and the query. It adds https when there is no scheme, and leaves
  // percent escapes and unparseable hosts as given.
  const Case cases[] = {
      {"https://HOST.com/x/", "https://host.com/x"},
      {"HTTPS://user:pw@Host.com:8443/Sub/?t=A#frag", "https://host.com/Sub?t=A"},
      {"abc", "https://abc"},
      {"http://h/p%20q", "http://h/p%20q"},
      {"https://bad host/x", "https://bad host/x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_canonicalSubscriptionUrl(QString::fromUtf8(c.url)).toStdString(), c.canonical) << c.url;
  // The local JSON marker is matched regardless of case, spaces and a trailing slash.
  EXPECT_TRUE(_isLocalJsonSubscription(QStringLiteral(" TAMRIK://local-json/ ")));
}

TEST(SubscriptionAddresses, FindByUrlKey) {
  KeyedList<int> map;
  EXPECT_FALSE(_findByUrlKey(map, QStringLiteral("https://host.com/x")));
  map.insert(QStringLiteral("https://other.com/a"), 1);
  map.insert(QStringLiteral("https://HOST.com/x/"), 2);
  map.insert(QStringLiteral("https://port.com:8443/p#frag"), 3);
  // Each match ignores what the canonical form drops: case and a trailing slash here, port and
  // fragment on the next line, and a trailing slash on the line after.
  EXPECT_EQ(_findByUrlKey(map, QStringLiteral("https://host.com/x")), 2);
  EXPECT_EQ(_findByUrlKey(map, QStringLiteral("https://port.com/p")), 3);  // through the canonical scan
  EXPECT_EQ(_findByUrlKey(map, QStringLiteral("https://other.com/a/")), 1);
  EXPECT_FALSE(_findByUrlKey(map, QStringLiteral("https://nowhere.com/a")));
}

TEST(SubscriptionTexts, DecodeMetaText) {
  struct Case {
    std::optional<QString> in;
    std::optional<QString> out;
  };
  // Quotes of all three kinds and surrounding spaces are stripped, and "null" in any case or an
  // empty result gives nullopt. Percent escapes are undone again and again, so double and triple
  // encoded spaces both become one space; + is a space and a bad escape stays as it is. A b64: or
  // base64: prefix forces decoding and fails to nullopt, while unprefixed base64 of a longer text
  // is decoded as well. Runs of whitespace collapse to one space.
  const Case cases[] = {
      {s("\"Title\""), s("Title")},
      {s("' `Quoted` '"), s("Quoted")},
      {s("\"\""), std::nullopt},
      {s("null"), std::nullopt},
      {s("NULL"), std::nullopt},
      {s("a%2520b"), s("a b")},
      {s("a%252520b"), s("a b")},
      {s("a+b"), s("a b")},
      {s("a%zz"), s("a%zz")},
      {s("b64:VGVzdA=="), s("Test")},
      {s("base64: VGVzdCBWUE4="), s("Test VPN")},
      {s("b64:%%%"), std::nullopt},
      {s("VGVzdCBWUE4="), s("Test VPN")},
      // Ordinary names that happen to be valid base64 are kept.
      {s("Test"), s("Test")},
      {s("Main"), s("Main")},
      {s("VPN1"), s("VPN1")},
      {s("Home"), s("Home")},
      {s("  many \n\t spaces  "), s("many spaces")},
      {s("   "), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(show(_decodeMetaText(c.in)), show(c.out)) << show(c.in);
}

TEST(SubscriptionTexts, ReadableShareRoundsHalvesUp) {
  // 45 units, 32 readable: needs round(31.5) = 32.
  QString text = QString(32, u'a') + QString(13, QChar(0x01));
  EXPECT_TRUE(_looksReadable(text));
  text[0] = QChar(0x02);
  EXPECT_FALSE(_looksReadable(text));  // 31 of 45
  EXPECT_FALSE(_looksReadable(QString()));
}

TEST(SubscriptionTexts, TelegramLinks) {
  struct Case {
    const char* in;
    const char* link;
    const char* name;
    const char* title;
    const char* avatar;
  };
  // Bare names, @handles and t.me or telegram.me hosts, with or without www or an s/ part, become
  // https links with a channel name. Other hosts keep their link but give no name. The title
  // removes a trailing _bot, splits camel case and turns underscores into spaces, while a name
  // that is only "bot" stays. A two-letter name and one with a hyphen get no avatar.
  const Case cases[] = {
      {"@MyChannel_bot", "https://t.me/MyChannel_bot", "MyChannel_bot", "My Channel",
       "https://t.me/i/userpic/320/MyChannel_bot.jpg"},
      {"t.me/s/chan", "https://t.me/s/chan", "chan", "chan", "https://t.me/i/userpic/320/chan.jpg"},
      {"https://telegram.org/faq", "https://telegram.org/faq", "<none>", "<none>", "<none>"},
      {"www.telegram.me/Vpn_Support", "https://www.telegram.me/Vpn_Support", "Vpn_Support", "Vpn Support",
       "https://t.me/i/userpic/320/Vpn_Support.jpg"},
      {"ab", "https://t.me/ab", "ab", "ab", "<none>"},
      {"bot", "https://t.me/bot", "bot", "bot", "https://t.me/i/userpic/320/bot.jpg"},
      {"https://example.com/help", "https://example.com/help", "<none>", "<none>", "<none>"},
      {"na-me", "https://t.me/na-me", "na-me", "na-me", "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto in = s(c.in);
    EXPECT_EQ(show(_normalizeTelegramLink(in)), c.link);
    EXPECT_EQ(show(_telegramChannelName(in)), c.name);
    EXPECT_EQ(show(_titleFromTelegramLink(in)), c.title);
    EXPECT_EQ(show(_avatarFromTelegramLink(in)), c.avatar);
  }
  // Blank input gives no link.
  EXPECT_FALSE(_normalizeTelegramLink(s("  ")));
}

TEST(SubscriptionTexts, TitlesInOrder) {
  const auto en = AppLocalizations::forLanguageCode(QStringLiteral("en"));
  const auto ru = AppLocalizations::forLanguageCode(QStringLiteral("ru"));
  struct Case {
    const char* url;
    int index;
    std::optional<SubscriptionMeta> meta;
    const char* title;
  };
  // A stored meta title wins once decoded. A meta title of "null" falls through to the meta's
  // Telegram link, which beats a title in the query, and a tg link in the query gives no title, so
  // the host is used. Without meta, the local JSON marker gives "JSON", then comes the last title
  // in the query, then a title in the fragment or the whole fragment. After that comes the host,
  // lowercased and without www, and last a numbered name from index plus one.
  const Case cases[] = {
      {"https://h.com/x", 0, metaWith(s("'Stored'")), "Stored"},
      {"https://h.com/x?title=Q", 0, metaWith(s("null"), s("@MyChannel_bot")), "My Channel"},
      {"https://h.com/x?tg=@MyChannel_bot", 0, std::nullopt, "h.com"},  // query links give no title
      {"tamrik://local-json", 0, std::nullopt, "JSON"},
      {"https://h.com/x?name=First&title=A&title=B", 0, std::nullopt, "B"},
      {"https://h.com/x?title=a+b%2Bc", 0, std::nullopt, "a b c"},
      {"https://h.com/x#title=Frag", 0, std::nullopt, "Frag"},
      {"https://h.com/x#My%20Sub", 0, std::nullopt, "My Sub"},
      {"https://h.com/x#Home", 0, std::nullopt, "Home"},
      {"https://h.com/x?title=Test", 0, std::nullopt, "Test"},
      {"https://www.Example.com/x", 0, std::nullopt, "example.com"},
      {"no host at all", 2, std::nullopt, "Subscription 3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_subscriptionTitle(QString::fromUtf8(c.url), c.index, c.meta, en).toStdString(), c.title) << c.url;
  // The numbered fallback follows the localisation.
  EXPECT_EQ(_subscriptionTitle(QStringLiteral("no host"), 0, std::nullopt, ru), QStringLiteral("Подписка 1"));
}

TEST(SubscriptionTexts, DescriptionsSupportLinksAndAvatars) {
  const auto en = AppLocalizations::forLanguageCode(QStringLiteral("en"));
  // A stored description beats the query. The local JSON marker gets a fixed text, and otherwise
  // desc in the query or note in the fragment is decoded. Addresses that are not http get none.
  EXPECT_EQ(show(_subscriptionDescription(QStringLiteral("https://h/x?desc=Hi"), metaWith(std::nullopt, std::nullopt,
                                                                                          s("Stored")), en)),
            "Stored");
  EXPECT_EQ(show(_subscriptionDescription(QStringLiteral("tamrik://local-json"), std::nullopt, en)),
            "Imported JSON list");
  EXPECT_EQ(show(_subscriptionDescription(QStringLiteral("https://h/x?desc=Fast%20servers"), std::nullopt, en)),
            "Fast servers");
  EXPECT_EQ(show(_subscriptionDescription(QStringLiteral("https://h/x#note=Frag+note"), std::nullopt, en)),
            "Frag note");
  EXPECT_EQ(show(_subscriptionDescription(QStringLiteral("vless://h?desc=x"), std::nullopt, en)), "<none>");

  // Meta keys match by canonical form, so the lookups with other case and no slash still find the
  // entry, and the avatar's fragment is dropped.
  KeyedList<SubscriptionMeta> metas;
  metas.insert(QStringLiteral("https://HOST.com/sub/"),
               metaWith(std::nullopt, s("@MyChannel_bot"), std::nullopt, s("https://cdn.example/a.png#x")));
  metas.insert(QStringLiteral("vless://local"), metaWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(show(_subscriptionTelegramUrl(QStringLiteral("https://host.com/sub"), metas)), "https://t.me/MyChannel_bot");
  EXPECT_EQ(show(_subscriptionAvatarUrl(QStringLiteral("https://host.com/sub"), metas)), "https://cdn.example/a.png");

  // Only in the query: a link and an avatar from it.
  const QString queryOnly = QStringLiteral("https://q.com/s?tg=%40Vpn_Support");
  // The tg value is percent-decoded before it is normalised, and the avatar is built from the
  // channel name.
  EXPECT_EQ(show(_subscriptionTelegramUrl(queryOnly, metas)), "https://t.me/Vpn_Support");
  EXPECT_EQ(show(_subscriptionAvatarUrl(queryOnly, metas)), "https://t.me/i/userpic/320/Vpn_Support.jpg");
  // An icon in the query or a logo in the fragment gives the avatar, but an ftp address is
  // refused.
  EXPECT_EQ(show(_subscriptionAvatarUrl(QStringLiteral("https://q.com/s?icon=https://i.example/x.png"), metas)),
            "https://i.example/x.png");
  EXPECT_EQ(show(_subscriptionAvatarUrl(QStringLiteral("https://q.com/s#logo=ftp://i.example/x.png"), metas)),
            "<none>");
  // Not an http(s) address: only its stored meta counts.
  EXPECT_EQ(show(_subscriptionTelegramUrl(QStringLiteral("vless://x?tg=@chan"), metas)), "<none>");
  EXPECT_EQ(show(_subscriptionAvatarUrl(QStringLiteral("vless://x?avatar=https://i.example/x.png"), metas)),
            "<none>");
}

// Records each opened URL and reports success, so the test can check which links got through and
// in what form.
struct RecordingLauncher final : UrlLauncher {
  QStringList opened;
  bool openUrl(const QUrl& url) override {
    opened << url.toString();
    return true;
  }
};

TEST(SubscriptionLinks, OnlyHttpAndHttpsReachTheBrowser) {
  RecordingLauncher launcher;
  struct Case {
    const char* link;
    bool opens;
  };
  // Spaces are trimmed and the scheme is lowercased before opening. Other schemes, a scheme with
  // no host, a bare name and an empty string are refused and never reach the launcher.
  const Case cases[] = {
      {"https://t.me/chan", true},  {"HTTP://example.com/help", true}, {" https://portal.example/x ", true},
      {"file:///etc/passwd", false}, {"javascript:alert(1)", false},    {"tg://resolve?domain=x", false},
      {"ms-settings:network", false}, {"https://", false},              {"chan", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(openSubscriptionLink(QString::fromUtf8(c.link), launcher), c.opens) << c.link;
  EXPECT_EQ(launcher.opened,
            (QStringList{"https://t.me/chan", "http://example.com/help", "https://portal.example/x"}));
}

}  // namespace
}  // namespace tamrik::ui
