// The developer probe's "parse" and "config" commands, run as child processes:
// what they print for the importer's tricky inputs, and that the configuration
// they print passes the core's configuration checker.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include "common/json.h"
#include "common/text.h"
#include "support/async_test.h"
#include "support/check_config.h"
#include "support/temp_dir.h"

using namespace tamrik;
using namespace std::chrono_literals;

namespace {

// What one probe run left: its exit code, and its whole standard output and error decoded as
// UTF-8.
struct ProbeRun {
  int exitCode = -1;
  QString out;
  QString err;
};

// Starts the probe, feeds it the input on standard input and closes that channel so the probe sees
// the end, then waits up to 60 seconds for the process to stop before taking what it printed. A
// failed start or a run past the limit only records a failure, so the caller still gets a result
// and checks its exit code.
ProbeRun runProbe(const QStringList& arguments, const QByteArray& input = {}) {
  QProcess process;
  process.start(QStringLiteral(TAMRIK_PROBE), arguments);
  EXPECT_TRUE(process.waitForStarted(tamrik::test::kHangLimitMs));
  process.write(input);
  process.closeWriteChannel();
  EXPECT_TRUE(test::spinUntil([&] { return process.state() == QProcess::NotRunning; }, 60s));
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

// The repository folder that the fixtures and the configuration checker are looked up in.
QString sourceDir() { return test::sourceDirOr(TAMRIK_SOURCE_DIR_AT_BUILD); }

// Reads a fixture under tests/data/import of the source folder; readAll gives an empty body when
// the file cannot be opened, so a missing fixture shows up as a wrong server count, not a crash.
QByteArray importFixture(const char* name) {
  return test::readAll(QDir(sourceDir()).filePath(QStringLiteral("tests/data/import/") + QString::fromLatin1(name)));
}

// One JSON record per printed line.
std::vector<Json> printedServers(const QString& out) {
  // Lines that do not parse are reported and dropped, so the caller's count check fails too; a
  // line that parses to something other than an object is reported but kept.
  std::vector<Json> servers;
  for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
    auto record = parseJson(line.toUtf8());
    EXPECT_TRUE(record && record->is_object()) << line.toStdString();
    if (record) servers.push_back(*record);
  }
  return servers;
}

// Drops the trailing '=' of the base64 text, so the probe must accept unpadded input: a 5-byte
// text encodes to 8 characters, one of them '=', and 7 are left.
QByteArray unpaddedBase64(const QString& text) {
  QString encoded = encodeBase64(text.toUtf8());
  while (encoded.endsWith(u'=')) encoded.chop(1);
  return encoded.toLatin1();
}

// A vmess link is the scheme followed by the base64 of the JSON, with its padding kept.
QString vmessLink(const char* json) { return QStringLiteral("vmess://") + encodeBase64(QByteArray(json)); }

}  // namespace

// Each case goes to the probe on standard input; the printed servers must come in the case's
// order, and the transport fields are read under "vless" whatever the link's protocol.
TEST(ImportProbe, ParsePrintsOneServerPerOutboundAndEveryLineEncodedLink) {
  const struct {
    const char* note;
    QByteArray body;
    std::vector<std::tuple<const char*, const char*, const char*>> servers;  // name, network, sni
  } cases[] = {
      {"xray trojan over ws and tls", importFixture("xray_trojan_ws.json"),
       {{"Netherlands WS", "ws", "cdn.example.org"}}},
      {"xray vless reality", importFixture("xray_reality.json"), {{"Finland Reality", "tcp", "www.example.org"}}},
      {"two lines, each the unpadded base64 of a link",
       unpaddedBase64(QStringLiteral("vless://uuid-1@a.example.com:443?sni=a.example.com#Germany 1")) + "\n" +
           unpaddedBase64(QStringLiteral("trojan://pw@b.example.com:443#Finland")) + "\n",
       {{"Germany 1", "tcp", "a.example.com"}, {"Finland", "tcp", "b.example.com"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const ProbeRun run = runProbe({QStringLiteral("parse")}, c.body);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const std::vector<Json> servers = printedServers(run.out);
    ASSERT_EQ(servers.size(), c.servers.size()) << run.out.toStdString();
    for (size_t i = 0; i < servers.size(); ++i) {
      const auto& [name, network, sni] = c.servers[i];
      EXPECT_EQ(servers[i]["name"], name);
      EXPECT_EQ(servers[i]["vless"]["network"], network);
      EXPECT_EQ(servers[i]["vless"]["sni"], sni);
    }
  }
}

// 6000 distinct trojan links, each with its own host and a percent-encoded name; the probe must
// read to the end of its input, print every one, and report the count of servers on standard
// error.
TEST(ImportProbe, ParseReadsABodyLargerThanAPipeHoldsAtOnce) {
  QByteArray body;
  for (int i = 0; i < 6000; ++i)
    body += "trojan://pw-" + QByteArray::number(i) + "@n" + QByteArray::number(i) + ".example.net:443#Node%20" +
            QByteArray::number(i) + "\n";
  // Guards the premise of the test: the body is over 4 × 64 KiB = 262144 bytes.
  ASSERT_GT(body.size(), 4 * 64 * 1024);
  const ProbeRun run = runProbe({QStringLiteral("parse")}, body);
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(printedServers(run.out).size(), 6000u);
  EXPECT_TRUE(run.err.contains(QStringLiteral("6000 servers"))) << run.err.toStdString();
}

// Both with and without a fragment after the link, the entry's own name is the one printed, so a
// fragment neither adds a second server nor overrides the name.
TEST(ImportProbe, ParsePrintsOneServerForTheLinkOfANamedEntry) {
  for (const char* link : {"trojan://pw@nl.example.net:443?sni=nl.example.net",
                           "trojan://pw@nl.example.net:443?sni=nl.example.net#trojan-nl-01"}) {
    SCOPED_TRACE(link);
    const QByteArray body = QByteArray(R"({"data":[{"name":"Premium NL","url":")") + link + R"("}]})";
    const ProbeRun run = runProbe({QStringLiteral("parse")}, body);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const std::vector<Json> servers = printedServers(run.out);
    ASSERT_EQ(servers.size(), 1u) << run.out.toStdString();
    EXPECT_EQ(servers[0]["name"], "Premium NL");
    EXPECT_EQ(servers[0]["countryCode"], "NL");
    EXPECT_TRUE(run.err.contains(QStringLiteral("1 servers"))) << run.err.toStdString();
  }
}

// http and h2 both become the core's "http" transport: a path without its leading slash gains one
// (h2path → /h2path) and a comma-separated host turns into a list; a vmess grpc link's path
// becomes the service name.
TEST(ImportProbe, ConfigForHttp2AndVmessGrpcLinksPassesTheChecker) {
  const struct {
    const char* note;
    QString link;
    Json transport;
  } cases[] = {
      {"type=http", QStringLiteral("vless://3f1c2b6e-8a4d-4c1e-9b2a-7d5e6f8a9b0c@203.0.113.5:443?type=http&path=%2Fh2"
                                   "&host=front.example.com&security=tls&sni=front.example.com#H2"),
       Json{{"type", "http"}, {"path", "/h2"}, {"host", {"front.example.com"}}}},
      {"type=h2", QStringLiteral("trojan://secret@203.0.113.6:443?type=h2&path=h2path&host=a.example.com,b.example.com"
                                 "#H2 Trojan"),
       Json{{"type", "http"}, {"path", "/h2path"}, {"host", {"a.example.com", "b.example.com"}}}},
      {"vmess grpc with its service name under path",
       vmessLink(R"({"v":"2","ps":"gRPC","add":"203.0.113.9","port":"443","id":"b831381d-6324-4d53-ad4f-8cda48b30811",
                    "aid":"0","net":"grpc","path":"mygrpc","tls":"tls","sni":"vm.example.com"})"),
       Json{{"type", "grpc"}, {"service_name", "mygrpc"}}},
  };
  // Each printed document is also saved, named by its index (config-0.json, config-1.json,
  // config-2.json), for the checker run after the loop.
  test::TempDir dir;
  QStringList files;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const ProbeRun run = runProbe({QStringLiteral("config"), QStringLiteral("--link"), c.link});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const auto doc = parseJson(run.out.toUtf8());
    ASSERT_TRUE(doc && doc->is_object());
    EXPECT_EQ((*doc)["outbounds"][0]["transport"], c.transport);
    files.append(dir.file(QStringLiteral("config-%1.json").arg(files.size())));
    test::writeAll(files.last(), run.out.toUtf8());
  }
  // The checker runs on all documents at once; when it cannot be run here the test is skipped
  // rather than failed, after the per-case checks have already passed.
  const auto checked = test::checkConfigFiles(sourceDir(), files);
  if (!checked) GTEST_SKIP() << "configuration checker not found or not usable here";
  EXPECT_EQ(checked->exitCode, 0) << checked->output.toStdString();
}

// Each refused transport must end with exit code 1, print nothing on standard output and give
// exactly the one-line reason on standard error.
TEST(ImportProbe, ConfigRefusesATransportTheCoreLacks) {
  for (const char* type : {"kcp", "xhttp", "splithttp"}) {
    const ProbeRun run = runProbe({QStringLiteral("config"), QStringLiteral("--link"),
                                   QStringLiteral("vless://3f1c2b6e-8a4d-4c1e-9b2a-7d5e6f8a9b0c@203.0.113.5:443?type=") +
                                       QString::fromLatin1(type) + QStringLiteral("#Refused")});
    EXPECT_EQ(run.exitCode, 1) << type;
    EXPECT_EQ(run.out, QString()) << type;
    EXPECT_EQ(run.err, QStringLiteral("Invalid VPN configuration: Transport %1 is not supported\n").arg(type)) << type;
  }
}

// Link values the core cannot run: the vision variant for UDP 443 is written as
// vision; an unknown flow or method, and a control character in a named field,
// make "config" fail with the reason and print no document.
TEST(ImportProbe, ConfigRefusesFlowsMethodsAndControlCharactersTheCoreCannotRun) {
  // The prefix ends in "?", so each case appends only its query and fragment.
  const QString vless = QStringLiteral("vless://3f1c2b6e-8a4d-4c1e-9b2a-7d5e6f8a9b0c@203.0.113.5:443?");
  const QString bad = QStringLiteral("Invalid VPN configuration: %1\n");
  const struct {
    const char* note;
    QString link;
    QString error;  // empty: a document
  } cases[] = {
      {"vision udp443", vless + "security=tls&sni=a.example&flow=xtls-rprx-vision-udp443#V", {}},
      {"evil flow", vless + "security=tls&sni=a.example&flow=xtls-rprx-evil#F",
       bad.arg("VLESS flow xtls-rprx-evil is not supported")},
      {"unknown method", "ss://" + encodeBase64("no-such-cipher:secret") + "@203.0.113.6:8388#S",
       bad.arg("Shadowsocks method no-such-cipher is not supported")},
      {"nul in sni", vless + "security=tls&sni=a%00b.example#N", bad.arg("SNI (sni) holds a control character")},
      {"escape in sni", vless + "security=tls&sni=a%1Bb.example#N", bad.arg("SNI (sni) holds a control character")},
      {"nul in path", vless + "type=ws&path=%2Fa%00b#P", bad.arg("Path (path) holds a control character")},
      {"del in host header", vless + "type=ws&host=a%7Fb.example#H",
       bad.arg("Host header (host) holds a control character")},
      {"nul in service name", vless + "type=grpc&serviceName=svc%00x#G",
       bad.arg("gRPC service name (serviceName) holds a control character")},
      {"nul in password", "trojan://pass%00word@203.0.113.7:443?sni=t.example#T",
       bad.arg("Password holds a control character")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const ProbeRun run = runProbe({QStringLiteral("config"), QStringLiteral("--link"), c.link});
    // An empty expected error marks the one case that must succeed, and its udp443 vision flow
    // must come out as plain xtls-rprx-vision.
    if (c.error.isEmpty()) {
      ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
      const auto doc = parseJson(run.out.toUtf8());
      ASSERT_TRUE(doc && doc->is_object());
      EXPECT_EQ((*doc)["outbounds"][0]["flow"], "xtls-rprx-vision");
    } else {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.out, QString());
      EXPECT_EQ(run.err, c.error);
    }
  }
}

// Strict routing in TUN mode on Windows only; the documents pass the checker.
TEST(ImportProbe, ConfigUsesStrictRoutingInWindowsTunModeOnly) {
  const QString link = QStringLiteral("trojan://secret@203.0.113.6:443?type=ws&path=%2Fws&host=cdn.example.org#T");
  test::TempDir dir;
  QStringList files;
  for (const char* platform : {"windows", "linux"}) {
    SCOPED_TRACE(platform);
    const ProbeRun run = runProbe({QStringLiteral("config"), QStringLiteral("--link"), link, QStringLiteral("--mode"),
                                   QStringLiteral("tun"), QStringLiteral("--platform"), QString::fromLatin1(platform)});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const auto doc = parseJson(run.out.toUtf8());
    ASSERT_TRUE(doc && doc->is_object());
    // strict_route must be true for windows and false for linux, compared against the platform
    // string itself.
    EXPECT_EQ((*doc)["inbounds"][0]["strict_route"], std::string(platform) == "windows");
    files.append(dir.file(QStringLiteral("tun-%1.json").arg(QLatin1String(platform))));
    test::writeAll(files.last(), run.out.toUtf8());
  }
  const auto checked = test::checkConfigFiles(sourceDir(), files);
  if (!checked) GTEST_SKIP() << "configuration checker not found or not usable here";
  EXPECT_EQ(checked->exitCode, 0) << checked->output.toStdString();
}

// The document another host's core reads, and domain rules in any script: the
// settings file's names reach "domain_suffix" in their ASCII form, and Windows
// process names keep their letter case.
TEST(ImportProbe, ConfigWritesDomainsInAsciiAndKeepsWindowsProcessNames) {
  // Non-ASCII domains in both lists and a Windows executable name with capitals, so both the
  // conversion to ASCII and the kept letter case are tested across two platforms and two modes.
  test::TempDir dir;
  const QString settings = dir.file(QStringLiteral("settings.json"));
  test::writeAll(settings, QStringLiteral(R"({"vpnIncludedDomains": ["пример.рф", "münchen.de"],
                                             "vpnExcludedDomains": ["bücher.example"],
                                             "excludedApps": ["Telegram.exe"]})")
                               .toUtf8());
  const QString link = QStringLiteral("trojan://secret@203.0.113.6:443?type=ws&path=%2Fws&host=cdn.example.org#T");
  QStringList files;
  for (const char* platform : {"windows", "linux"}) {
    for (const char* mode : {"proxy", "tun"}) {
      SCOPED_TRACE(std::string(platform) + " " + mode);
      const ProbeRun run = runProbe({QStringLiteral("config"), QStringLiteral("--link"), link,
                                     QStringLiteral("--settings"), settings, QStringLiteral("--mode"),
                                     QString::fromLatin1(mode), QStringLiteral("--platform"),
                                     QString::fromLatin1(platform)});
      ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
      const auto doc = parseJson(run.out.toUtf8());
      ASSERT_TRUE(doc && doc->is_object());
      QStringList suffixes;
      std::vector<Json> processRules;
      // Rules are scanned at the top level and one level inside logical rules, where any nested
      // domain must be exactly speed.cloudflare.com.
      for (const Json& rule : (*doc)["route"]["rules"]) {
        const std::string target = rule.value("outbound", "");
        // Only domain_suffix rules that send traffic to direct or proxy are collected, which takes
        // names from both the included and the excluded list.
        if (rule.contains("domain_suffix") && (target == "direct" || target == "proxy")) {
          for (const Json& name : rule["domain_suffix"]) suffixes.append(jsonToQString(name));
        }
        if (rule.contains("process_name")) processRules.push_back(rule["process_name"]);
        // A logical rule: the own processes, but not their speed test.
        for (const Json& part : rule.value("rules", Json::array())) {
          if (part.contains("process_name")) processRules.push_back(part["process_name"]);
          if (part.contains("domain")) {
            EXPECT_EQ(part["domain"], Json::array({"speed.cloudflare.com"}));
          }
        }
      }
      // The comparison is by order as well as content, so it also fixes the order in which the
      // rules carry these names.
      EXPECT_EQ(suffixes, (QStringList{"xn--bcher-kva.example", "xn--e1afmkfd.xn--p1ai", "xn--mnchen-3ya.de"}));
      // In TUN mode the own processes first (their speed test left to the
      // system's route), then the listed application as written; in proxy mode the own processes reach the core only at its
      // local inbound, which their rule leaves alone, so only the listed one.
      const bool tun = mode == std::string("tun");
      // TUN mode must give two process rules and proxy mode one; a third would mean the listed
      // application or the own processes were added twice.
      ASSERT_EQ(processRules.size(), tun ? 2u : 1u);
      if (tun) {
        // The own processes' rule names the core's executable first, with .exe only on windows.
        EXPECT_EQ(processRules[0][0], platform == std::string("windows") ? "sing-box.exe" : "sing-box");
      }
      EXPECT_EQ(processRules.back(), Json::array({"Telegram.exe"}));
      files.append(dir.file(QStringLiteral("config-%1.json").arg(files.size())));
      test::writeAll(files.last(), run.out.toUtf8());
    }
  }
  // A platform outside windows and linux must end with exit code 2; its output is neither checked
  // nor added to the checked files.
  EXPECT_EQ(runProbe({QStringLiteral("config"), QStringLiteral("--link"), link, QStringLiteral("--platform"),
                      QStringLiteral("macos")})
                .exitCode,
            2);
  // All four documents, two platforms by two modes, go to the checker together.
  const auto checked = test::checkConfigFiles(sourceDir(), files);
  if (!checked) GTEST_SKIP() << "configuration checker not found or not usable here";
  EXPECT_EQ(checked->exitCode, 0) << checked->output.toStdString();
}
