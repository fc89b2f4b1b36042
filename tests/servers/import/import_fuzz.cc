// Random-input check of the importer, built with AddressSanitizer and
// UndefinedBehaviorSanitizer (see CMakeLists.txt here; the ".cc" suffix keeps it
// out of the regular test executable). It mutates realistic links and bodies and
// feeds them to every entry point; any sanitizer finding aborts the run.
//
// usage: tamrik-import-fuzz [SECONDS [SEED]]
#include <QElapsedTimer>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "common/text.h"
#include "servers/import/vless_import.h"
#include "servers/models/server_display.h"

using namespace tamrik;

namespace {

// Holds a fixed list of valid inputs: share links of several schemes, base64 and percent-encoded
// forms, and JSON config bodies. Mutation starts from these. It is a function-local static, so the
// list is built once.
const QStringList& seeds() {
  static const QStringList s = {
      QStringLiteral("vless://11111111-2222-3333-4444-555555555555@example.com:443?type=tcp&security=reality&pbk=PUB"
                     "&sid=ab&sni=www.example.org&fp=chrome&flow=xtls-rprx-vision#Germany%201"),
      QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0@1.2.3.4:8388/?plugin=x#Node%20A"),
      QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0QDEuMi4zLjQ6ODM4OA==#Node%20A"),
      QStringLiteral("trojan://p%40ss@Host.Example.NET:8443?type=ws&path=%2Fws&host=cdn.example.net&allowInsecure=1"
                     "#%F0%9F%87%B3%F0%9F%87%B1%20Amsterdam"),
      QStringLiteral("hy2://pass123@[2001:db8::1]:443?sni=real.example.org&obfs=salamander&obfs-password=ob#auto%20DE"),
      QStringLiteral("vmess://eyJ2IjoiMiIsInBzIjoiVk0gVGVzdCIsImFkZCI6InZtLmV4YW1wbGUuY29tIiwicG9ydCI6IjgwODAiLCJpZCI6InV1"
                     "aWQtMSIsImFpZCI6IjAiLCJuZXQiOiJ3cyIsInR5cGUiOiJub25lIiwiaG9zdCI6ImguZXhhbXBsZS5jb20iLCJwYXRoIjoiL3AiL"
                     "CJ0bHMiOiJ0bHMiLCJzbmkiOiIifQ=="),
      QStringLiteral("vmess://uuid@vm.example.com:8443?security=tls&type=grpc&serviceName=s#VM"),
      QStringLiteral(R"({"outbounds":[{"protocol":"vless","tag":"proxy","settings":{"vnext":[{"address":"a.example","port":443,)"
                     R"("users":[{"id":"u","flow":"xtls-rprx-vision"}]}]},"streamSettings":{"network":"ws","security":"tls",)"
                     R"("tlsSettings":{"serverName":"s","allowInsecure":1.5},"wsSettings":{"path":"/p","headers":{"Host":"h"}}}}]})"),
      QStringLiteral(R"({"proxies":[{"name":"x","type":"hysteria2","server":"h:8443","password":"p","obfs":{"type":"salamander"}},)"
                     R"({"name":"y","type":"ss","server":"s","port":"8388","cipher":"aes-256-gcm","password":"p"},)"
                     R"({"type":"vmess","server":"v","uuid":"u","security":"auto","tls":{"enabled":true,"reality":{"public_key":"k"}}}]})"),
      QStringLiteral(R"({"version":1,"servers":[{"server":"s","server_port":8388,"password":"p","method":"m","remarks":"b64:8J+HqfCfh6ogR2VybWFueQ=="}]})"),
      QStringLiteral("b64: dmxlc3M6Ly91QGguZXhhbXBsZS5jb206NDQzI1Rlc3Q="),
      QStringLiteral("vless%3A%2F%2Fu%40h.example.com%3A443%23A%2520B"),
  };
  return s;
}

// Delimiters, whitespace, digits, letters and a few non-ASCII code points. The last two lie
// outside the BMP and take two char16_t units each, so picking one unit inserts a lone surrogate.
const char16_t kSpecials[] = u"%@:[]#?=&{}\"'`/\\+-_.,;!<> \t\r\n0123456789AZaz\u00A0\uFEFF\u00FC\U0001F1E9\U0001F1EA";

QString mutate(QString text, std::mt19937& rng) {
  std::uniform_int_distribution<int> op(0, 9);
  // Each input gets between 1 and 8 mutation rounds.
  const int rounds = 1 + int(rng() % 8);
  for (int r = 0; r < rounds; ++r) {
    const qsizetype n = text.size();
    // at ranges over 0..n inclusive, so an insert may land at the very end.
    const qsizetype at = n ? qsizetype(rng() % (n + 1)) : 0;
    switch (op(rng)) {
      case 0:  // insert a special character
        // Subtracting one from the element count skips the literal's terminating NUL.
        text.insert(at, QChar(kSpecials[rng() % (sizeof(kSpecials) / sizeof(char16_t) - 1)]));
        break;
      case 1:  // delete a run
        // Removes 0 to 7 code units; QString::remove stops at the end of the string.
        if (n) text.remove(at, qsizetype(rng() % 8));
        break;
      case 2:  // truncate
        text.truncate(at);
        break;
      case 3:  // random code unit, lone surrogates included
        text.insert(at, QChar(char16_t(rng() & 0xFFFF)));
        break;
      case 4:  // splice in another seed
        // Takes up to 79 units from a random seed starting at offset 0 to 39; mid gives an empty
        // string when the seed is shorter than the offset.
        text.insert(at, seeds().at(rng() % seeds().size()).mid(qsizetype(rng() % 40), qsizetype(rng() % 80)));
        break;
      case 5:  // repeat a slice (long runs, deep nesting)
        // Repeats 1 to 4 units up to 300 times, which builds long runs and deep bracket nesting.
        if (n) text.insert(at, text.mid(at, 1 + qsizetype(rng() % 4)).repeated(1 + int(rng() % 300)));
        break;
      case 6:  // base64 of everything
        text = (rng() % 2 ? QStringLiteral("base64: ") : QString()) + encodeBase64(text.toUtf8());
        break;
      case 7:  // URL-encode everything
        // Percent-encodes the UTF-8 bytes, so the result is pure ASCII.
        text = QString::fromLatin1(text.toUtf8().toPercentEncoding());
        break;
      case 8:  // wrap in JSON
        text = QStringLiteral("[\"") + text + QStringLiteral("\", {\"url\": \"") + text + QStringLiteral("\"}]");
        break;
      default:  // flip a character
        // XORs one of the low seven bits of a randomly chosen character and writes the result at
        // another random position.
        if (n) text[qsizetype(rng() % n)] = QChar(char16_t(text.at(qsizetype(rng() % n)).unicode() ^ (1u << (rng() % 7))));
    }
    // Wrapping doubles the text and base64 grows it by about 4/3, so this cap keeps repeated
    // rounds from growing without bound.
    if (text.size() > 20000) text.truncate(20000);
  }
  return text;
}

// Adds up the sizes of every derived value, so each accessor really runs on the fuzzed server.
std::size_t touch(const Server& s) {
  // Every derived value must be computable for whatever the importer produced.
  std::size_t h = std::size_t(s.displayName().size() + s.displayNameSingleFlag().size() + s.flagEmoji().size() +
                              s.cleanCity().size() + s.formattedPing().size());
  h += std::size_t(s.coordinatesForMap().first) + (s.isRestrictedNetwork() ? 1 : 0);
  // The replace handler makes invalid UTF-8 in stored strings come out as replacement characters
  // instead of an exception from dump.
  h += s.toJson().dump(-1, ' ', false, Json::error_handler_t::replace).size();
  return h;
}

}  // namespace

// Arguments are an optional run time in seconds and an optional seed; the defaults are 3 seconds
// and a fixed seed.
int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  // With a fixed seed the sequence of inputs repeats from run to run; only how far it gets depends
  // on the time limit.
  const unsigned seed = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : 20261215u;
  std::mt19937 rng(seed);
  QElapsedTimer timer;
  timer.start();
  std::size_t iterations = 0, servers = 0, sink = 0;
  while (timer.elapsed() < qint64(seconds * 1000)) {
    const QString input = mutate(seeds().at(rng() % seeds().size()), rng);
    // Every input goes through the bulk parser, the single-link parser, base64 detection,
    // best-server picking and merging.
    const auto parsed = VlessImport::parseServers(input);
    for (const Server& s : parsed) sink += touch(s);
    servers += std::size_t(parsed.size());
    if (auto one = VlessImport::parseProxyLink(input, QStringLiteral("auto ctx"))) sink += touch(*one);
    sink += std::size_t(VlessImport::decodeMaybeBase64(input).value_or(QString()).size());
    // The boolean argument alternates on each iteration, so both of its settings are exercised.
    sink += std::size_t(pickBestServer(parsed, {}, (iterations & 1) != 0).id.size());
    // Merging the list with itself means every server appears twice, so merging always meets
    // duplicates.
    sink += std::size_t(ServerCatalog::mergeServers(parsed + parsed).size());
    ++iterations;
  }
  // Printing part of sink gives the accumulated results an observable use.
  std::printf("%zu inputs, %zu servers, seed %u (%zu)\n", iterations, servers, seed, sink % 10);
  return 0;
}
