/*
 * Checks the translation tables and the lookup built on them. English must hold every key once, in
 * a fixed order, and Russian, Spanish and German must hold exactly English's keys minus fixed
 * sets, keeping English's placeholders. The lookup tests cover English fallback, language-code
 * normalisation, placeholder filling and day labels per language, along with the text-form
 * helpers. Last, the QML model is checked: texts bound in a view change when its language changes.
 * The helpers in the unnamed namespace build the expected key sets that the table tests compare
 * against.
 */
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSet>
#include <memory>

#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_model.h"
#include "app/l10n/text_form.h"
#include "servers/network/service_hosts.h"

using tamrik::AppLocalizations;
using tamrik::AppLocalizationsModel;
using tamrik::L10nParams;

namespace {

// An unknown code gives an empty set rather than a failure, so a missing table shows up as a set
// mismatch in the comparisons below.
QSet<QString> keysOf(const QString& code) {
  QSet<QString> keys;
  const auto* table = AppLocalizations::languageTable(code);
  if (!table) return keys;
  for (const auto& entry : table->entries) keys.insert(entry.first);
  return keys;
}

// Takes every English key under the speed. prefix except speed.ping. The first test pins this at
// 25, and both gap sets below include these keys, so adding a speed key shifts every expected
// count.
QStringList speedKeysExceptPing() {
  QStringList keys;
  for (const auto& entry : AppLocalizations::languageTable("en")->entries) {
    if (entry.first.startsWith("speed.") && entry.first != "speed.ping") keys << entry.first;
  }
  return keys;
}

// The keys Russian shows in English.
QSet<QString> russianLacks() {
  // Twelve named keys plus the 25 speed keys make the 37 that the second test expects. The QSet
  // would collapse a duplicate, which would lower that count.
  QStringList keys{"app.startup_partial_errors",     "common.import_failed",
                   "common.clipboard_empty",         "common.server_not_selected",
                   "common.select_server_first",     "common.session_active",
                   "common.no_subscription_url",     "common.supported_protocols",
                   "common.import_configuration",    "common.import_hint",
                   "common.replace_imported_servers", "servers.load_error_fallback"};
  keys << speedKeysExceptPing();
  return QSet<QString>(keys.begin(), keys.end());
}

// Spanish and German lack everything Russian lacks, plus the 14 keys listed below, one of them
// speed.ping, making 51.
QSet<QString> spanishAndGermanLack() {
  auto keys = russianLacks();
  for (const char* key : {"speed.ping", "common.update_config", "common.updating", "common.import_subscription",
                          "common.import_from_clipboard", "common.update_configuration", "servers.local_title",
                          "servers.local_description", "servers.all_title", "servers.json_title",
                          "servers.subscription_index", "servers.json_list", "servers.group_summary",
                          "servers.refresh_requires_subscription"}) {
    // Set insertion keeps a key that is already present from being counted twice.
    keys.insert(key);
  }
  return keys;
}

QSet<QString> placeholdersOf(const QString& text) {
  // Only names made of letters and underscores inside single braces count. For "{ping}  -  {count}
  // servers" the set is {ping, count}, so a translation may reorder or repeat placeholders and
  // still match.
  static const QRegularExpression pattern(QStringLiteral("\\{([A-Za-z_]+)\\}"));
  QSet<QString> names;
  for (auto it = pattern.globalMatch(text); it.hasNext();) names.insert(it.next().captured(1));
  return names;
}

}  // namespace

// Pins the English table's size, its first and last key, and the order of the languages.
TEST(LocalisationTable, EnglishHoldsEveryKeyInTableOrder) {
  const auto* en = AppLocalizations::languageTable("en");
  ASSERT_NE(en, nullptr);
  // entries keeps table order, while byKey is the lookup map that the other tests read texts from.
  EXPECT_EQ(en->entries.size(), 172);
  EXPECT_EQ(en->byKey.size(), 172);  // no key twice
  EXPECT_EQ(en->entries.first().first, "app.startup_partial_errors");
  EXPECT_EQ(en->entries.last().first, "notice.core_stopped_message");
  EXPECT_EQ(speedKeysExceptPing().size(), 25);
  QStringList order;
  // table() is walked in its own order, which this pins as en, ru, es, de.
  for (const auto& language : AppLocalizations::table()) order << language.code;
  EXPECT_EQ(order, (QStringList{"en", "ru", "es", "de"}));
}

// Each set difference requires a translation to hold English's keys minus exactly its listed gaps.
// An untranslated new English key fails here, and so does an extra key in a translation.
TEST(LocalisationTable, EachLanguageHoldsExactlyItsKeys) {
  const auto english = keysOf("en");
  EXPECT_EQ(russianLacks().size(), 37);
  EXPECT_EQ(spanishAndGermanLack().size(), 51);
  EXPECT_EQ(keysOf("ru"), english - russianLacks());
  EXPECT_EQ(keysOf("es"), english - spanishAndGermanLack());
  EXPECT_EQ(keysOf("de"), english - spanishAndGermanLack());
  // The sizes follow from 172 - 37 = 135 and 172 - 51 = 121.
  EXPECT_EQ(keysOf("ru").size(), 135);
  EXPECT_EQ(keysOf("es").size(), 121);
  EXPECT_EQ(keysOf("de").size(), 121);
}

// Every entry of every language, English included, must be non-blank and carry the same
// placeholder set as English's text for that key.
TEST(LocalisationTable, TranslationsAreFilledAndKeepThePlaceholders) {
  const auto* en = AppLocalizations::languageTable("en");
  for (const auto& language : AppLocalizations::table()) {
    for (const auto& [key, text] : language.entries) {
      EXPECT_FALSE(text.trimmed().isEmpty()) << language.code.toStdString() << " " << key.toStdString();
      EXPECT_EQ(placeholdersOf(text), placeholdersOf(en->byKey.value(key)))
          << language.code.toStdString() << " " << key.toStdString();
      // language.* and core.pref.* keys are exempt from the check that a text differs from
      // English, and so are the six keys listed below.
      if (language.code != "en" && !key.startsWith("language.") && !key.startsWith("core.pref.")) {
        // A copied English text would hide a missing translation behind a correct-looking one.
        const bool sameWordsAllowed = QSet<QString>{"core.mux_title", "core.auto_mtu_title", "core.fast_track_title",
                                                    "servers.json_title", "interface.font.normal",
                                                    "tunnel.gaming_section_title"}
                                          .contains(key);
        if (!sameWordsAllowed) {
          EXPECT_NE(text, en->byKey.value(key)) << language.code.toStdString() << " " << key.toStdString();
        }
      }
    }
  }
}

// t() with no parameters returns the stored text as it is, so these cases pin exact wording and
// punctuation.
TEST(LocalisationTable, ExactTexts) {
  struct Case {
    const char* language;
    const char* key;
    const char* text;
  };
  // The day entries show which plural forms each language stores: Russian has one, few and many,
  // Spanish one and few, German one and many.
  const Case cases[] = {
      {"en", "app.startup_partial_errors",
       "Startup completed with partial errors. Some background features may be unavailable."},
      {"en", "servers.group_summary", "{ping}  -  {count} servers"},
      {"en", "common.importing", "Importing..."},
      {"en", "common.connecting", "Connecting..."},
      {"en", "common.updating", "Updating..."},
      {"en", "bypass.mode_whitelist_desc", "Only selected apps use VPN; all other apps bypass VPN."},
      {"en", "tunnel.ru_obfs_subtitle", "Applies additional TLS/uTLS masking for .ru/.su/.xn--p1ai domains"},
      {"en", "common.supported_protocols",
       "Subscription URL: https://sub.tamrik.app/<token>. Also supports vless/vmess/trojan/ss/hy2/hysteria2 and "
       "JSON/base64 payload."},
      {"en", "common.import_hint", "Paste subscription URL (example: https://sub.tamrik.app/<token>)"},
      {"en", "tunnel.domain_rules_dialog_hint", "One domain per line. Example: telegram.org"},
      {"en", "language.ru", "Russian"},
      {"ru", "language.ru", "Русский"},
      {"es", "language.es", "Español"},
      {"de", "language.de", "Deutsch"},
      {"de", "language.en", "English"},
      {"ru", "time.day.one", "день"},
      {"ru", "time.day.few", "дня"},
      {"ru", "time.day.many", "дней"},
      {"es", "time.day.one", "día"},
      {"es", "time.day.few", "días"},
      {"de", "time.day.one", "Tag"},
      {"de", "time.day.many", "Tage"},
  };
  for (const auto& c : cases) {
    // The expected literals are UTF-8 bytes, hence fromUtf8 for the Cyrillic and accented texts.
    EXPECT_EQ(AppLocalizations::forLanguageCode(c.language).t(c.key), QString::fromUtf8(c.text))
        << c.language << " " << c.key;
  }
}

TEST(LocalisationTable, ExampleAddressesNameTheServiceSubscriptionHost) {
  // The import hints show the address form that bare tokens are turned into.
  const QString example = "https://" + tamrik::ServiceHosts::defaults().primaryManagedHost + "/<token>";
  const auto en = AppLocalizations::forLanguageCode("en");
  EXPECT_TRUE(en.t("common.supported_protocols").contains(example));
  EXPECT_TRUE(en.t("common.import_hint").contains(example));
}

// Russian lacks speed.title, so the English text shows. German lacks speed.ping and falls back to
// English "Ping", while Russian has its own. Spanish lacks servers.subscription_index, yet the
// English text still has its {index} filled with 2.
TEST(AppLocalizationsLookup, FallsBackToEnglishThenToTheKey) {
  const auto ru = AppLocalizations::forLanguageCode("ru");
  EXPECT_EQ(ru.t("speed.title"), "Speed Test");
  EXPECT_EQ(ru.t("nav.map"), QString::fromUtf8("Карта"));
  EXPECT_EQ(ru.t("speed.ping"), QString::fromUtf8("Пинг"));
  EXPECT_EQ(AppLocalizations::forLanguageCode("de").t("speed.ping"), "Ping");
  EXPECT_EQ(AppLocalizations::forLanguageCode("es").t("servers.subscription_index", {{"index", 2}}),
            "Subscription 2");
  // A key in no table comes back as the key itself, for every supported language.
  for (const auto& code : AppLocalizations::supportedLanguageCodes()) {
    EXPECT_EQ(AppLocalizations::forLanguageCode(code).t("no.such.key"), "no.such.key");
  }
}

TEST(AppLocalizationsLookup, NormalisesLanguageCodes) {
  // Surrounding spaces and newlines are trimmed and case is folded. A regional code such as ru-RU,
  // an unsupported one such as pt, and the empty string all give English. normalizeLanguageCode,
  // forLanguageCode and resolveLocale must agree on each case.
  const std::pair<const char*, const char*> cases[] = {
      {" RU ", "ru"}, {"ru", "ru"}, {"ru-RU", "en"}, {"pt", "en"}, {"", "en"}, {"DE", "de"}, {"es\n", "es"}, {"En", "en"},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(AppLocalizations::normalizeLanguageCode(given), expected) << given;
    EXPECT_EQ(AppLocalizations::forLanguageCode(given).languageCode(), expected) << given;
    EXPECT_EQ(QLocale::languageToCode(AppLocalizations::resolveLocale(given).language()), expected) << given;
  }
  // A locale reports its language alone, so a regional locale reads its language.
  EXPECT_EQ(AppLocalizations(QLocale("ru_RU")).languageCode(), "ru");
  EXPECT_EQ(AppLocalizations(QLocale::c()).languageCode(), "en");
  // isSupported answers true for pt_BR, whose language has no table, so the English fallback
  // covers it. de_AT loads German by its language alone.
  EXPECT_TRUE(tamrik::AppLocalizationsDelegate::isSupported(QLocale("pt_BR")));
  EXPECT_EQ(tamrik::AppLocalizationsDelegate::load(QLocale("de_AT")).languageCode(), "de");
}

// A null QVariant and a nullptr value both fill with nothing. A missing parameter, or one with an
// unrelated name, leaves {error} as written.
TEST(AppLocalizationsLookup, ReplacesPlaceholders) {
  const auto en = AppLocalizations::forLanguageCode("en");
  EXPECT_EQ(en.t("common.import_failed", {{"error", QVariant()}}), "Import failed: ");
  EXPECT_EQ(en.t("common.import_failed", {{"error", QVariant::fromValue(nullptr)}}), "Import failed: ");
  EXPECT_EQ(en.t("common.import_failed", {{"error", "bad link"}}), "Import failed: bad link");
  EXPECT_EQ(en.t("common.import_failed"), "Import failed: {error}");
  EXPECT_EQ(en.t("common.import_failed", {{"other", "x"}}), "Import failed: {error}");
  EXPECT_EQ(en.t("servers.group_summary", {{"ping", "35 ms"}, {"count", 4}}), "35 ms  -  4 servers");
  // A double is written with a decimal point (2.0, 1.5) and a bool as true, and a placeholder with
  // no parameter stays literal.
  EXPECT_EQ(en.t("servers.group_summary", {{"count", 2.0}}), "{ping}  -  2.0 servers");
  EXPECT_EQ(en.t("servers.group_summary", {{"count", 1.5}, {"ping", true}}), "true  -  1.5 servers");
  // Each value is put in before the next placeholder is looked for.
  EXPECT_EQ(en.t("servers.group_summary", {{"ping", "{count}"}, {"count", 7}}), "7  -  7 servers");
  EXPECT_EQ(en.t("servers.group_summary", {{"count", "{ping}"}, {"ping", 7}}), "7  -  7 servers");
  // Here count goes first, giving "{ping}  -  3 servers". ping then inserts "{count}", which stays
  // because count has already been handled.
  EXPECT_EQ(en.t("servers.group_summary", {{"count", 3}, {"ping", "{count}"}}), "{count}  -  3 servers");
  // The parameter's own placeholder, inside its inserted value, is not replaced a second time.
  EXPECT_EQ(en.t("settings.error", {{"error", "a {error} b"}}), "Settings error: a {error} b");
}

// The Russian form follows the last two digits. A number ending in 1 but not 11 takes the one
// form, and one ending in 2 to 4 but not 12 to 14 takes few. Everything else, 0 and the negatives
// included, takes many. In English, Spanish and German only exactly 1 takes the singular.
TEST(AppLocalizationsLookup, DayLabelPerLanguage) {
  struct Case {
    qint64 days;
    const char* ru;
    const char* other;  // es form; English and German follow the same rule
  };
  const Case cases[] = {
      {1, "день", "día"},   {2, "дня", "días"},    {3, "дня", "días"},    {4, "дня", "días"},
      {5, "дней", "días"},  {11, "дней", "días"},  {12, "дней", "días"},  {14, "дней", "días"},
      {21, "день", "días"}, {22, "дня", "días"},   {25, "дней", "días"},  {31, "день", "días"},
      {0, "дней", "días"},  {101, "день", "días"}, {104, "дня", "días"},  {111, "дней", "días"},
      {112, "дней", "días"}, {-2, "дней", "días"}, {-1, "дней", "días"},
  };
  const auto ru = AppLocalizations::forLanguageCode("ru");
  const auto es = AppLocalizations::forLanguageCode("es");
  const auto en = AppLocalizations::forLanguageCode("en");
  const auto de = AppLocalizations::forLanguageCode("de");
  for (const auto& c : cases) {
    EXPECT_EQ(ru.dayLabel(c.days), QString::fromUtf8(c.ru)) << c.days;
    EXPECT_EQ(es.dayLabel(c.days), QString::fromUtf8(c.other)) << c.days;
    EXPECT_EQ(en.dayLabel(c.days), c.days == 1 ? "day" : "days") << c.days;
    EXPECT_EQ(de.dayLabel(c.days), c.days == 1 ? "Tag" : "Tage") << c.days;
  }
}

// Whole doubles keep a decimal point, and 1e21 turns to exponent form. jsonTextForm writes an
// integer without a point, a double with one, null as the word, and a string unchanged with its
// spaces.
TEST(TextForm, ValuesAndWholeNumbers) {
  using tamrik::doubleTextForm;
  EXPECT_EQ(doubleTextForm(2.0), "2.0");
  EXPECT_EQ(doubleTextForm(1.5), "1.5");
  EXPECT_EQ(doubleTextForm(0.1), "0.1");
  EXPECT_EQ(doubleTextForm(-3.0), "-3.0");
  EXPECT_EQ(doubleTextForm(1e21), "1e+21");
  EXPECT_EQ(tamrik::jsonTextForm(tamrik::Json(2)), "2");
  EXPECT_EQ(tamrik::jsonTextForm(tamrik::Json(2.0)), "2.0");
  EXPECT_EQ(tamrik::jsonTextForm(tamrik::Json(nullptr)), "null");
  EXPECT_EQ(tamrik::jsonTextForm(tamrik::Json(" a ")), " a ");
  // Accepted: an optional sign, decimal digits with leading zeros, and 0x hex. Rejected: spaces,
  // fractions, exponents, a bare sign or prefix, and anything past the qint64 maximum.
  const std::pair<const char*, std::optional<qint64>> numbers[] = {
      {"42", 42}, {"+42", 42}, {"-7", -7}, {"0x1F", 31}, {"-0x10", -16}, {"007", 7}, {"", std::nullopt},
      {" 4", std::nullopt}, {"4.0", std::nullopt}, {"0x", std::nullopt}, {"1e3", std::nullopt}, {"-", std::nullopt},
      {"9223372036854775807", 9223372036854775807LL}, {"9223372036854775808", std::nullopt},
  };
  for (const auto& [text, expected] : numbers) EXPECT_EQ(tamrik::parseWholeNumber(text), expected) << text;
}

TEST(AppLocalizationsQml, BoundTextFollowsTheLanguage) {
  QQmlEngine engine;
  AppLocalizationsModel model;
  // The model is attached to the engine before any component is created, and AppLocalizations::of
  // later finds it through the view's engine.
  model.attachTo(engine);
  // The views' singleton `L10n`, as the app's QML module declares it.
  qmlRegisterSingletonType<AppLocalizationsModel>("L10nTest", 1, 0, "L10n", &AppLocalizationsModel::create);
  QQmlComponent component(&engine);
  // A JS null parameter fills with nothing, as a null QVariant does, and dayLabel(21) is English
  // "days" until the language changes.
  component.setData(R"(
    import QtQml
    import L10nTest
    QtObject {
      property string map: L10n.t("nav.map")
      property string failed: L10n.t("common.import_failed", {error: "x"})
      property string nothing: L10n.t("common.import_failed", {error: null})
      property string days: L10n.dayLabel(21)
      property string code: L10n.languageCode
    })",
                    QUrl());
  std::unique_ptr<QObject> object(component.create());
  ASSERT_TRUE(object) << component.errorString().toStdString();
  EXPECT_EQ(object->property("map").toString(), "Map");
  EXPECT_EQ(object->property("failed").toString(), "Import failed: x");
  EXPECT_EQ(object->property("nothing").toString(), "Import failed: ");
  EXPECT_EQ(object->property("days").toString(), "days");

  // The raw code is normalised, so " RU " selects Russian. The bindings then re-evaluate: map and
  // the day label turn Russian, while common.import_failed stays English because Russian lacks it.
  model.setLanguageCode(" RU ");
  EXPECT_EQ(object->property("code").toString(), "ru");
  EXPECT_EQ(object->property("map").toString(), QString::fromUtf8("Карта"));
  EXPECT_EQ(object->property("failed").toString(), "Import failed: x");  // Russian shows English here
  EXPECT_EQ(object->property("days").toString(), QString::fromUtf8("день"));
  // Pointer equality shows that of() hands back the model's own instance for an object built by
  // this engine.
  EXPECT_EQ(&AppLocalizations::of(object.get()), &model.localizations());
  EXPECT_EQ(AppLocalizations::of(object.get()).languageCode(), "ru");

  // An unsupported code returns the bindings to English.
  model.setLanguageCode("pt");
  EXPECT_EQ(object->property("map").toString(), "Map");
}

TEST(AppLocalizationsQml, ViewWithoutLocalisationsIsAProgrammingError) {
  QObject plain;
  // of() throws for an object outside a localised engine and for null, rather than handing back a
  // default.
  EXPECT_THROW(AppLocalizations::of(&plain), std::logic_error);
  EXPECT_THROW(AppLocalizations::of(nullptr), std::logic_error);
}
