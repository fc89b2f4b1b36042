#pragma once

// Every setting of the settings record, declared once, in field order. The
// record's fields and defaults, its patch (copyWith), its JSON forms, the reader
// of the stored record, the controller's plain setters and the pages' properties
// and setters are all expanded from this one list; a new row is walked by the
// settings table test (set, store, start again, read, build a core document).
//
// Columns:
//   field     the record's member, also its JSON key
//   Type      one token (the aliases below profile.h's enumerations)
//   initial   the value in Profile::initial
//   copy      patch: copyWith replaces it; fixed: it keeps its initial value
//   stored    restored               written, read back by the type's rule
//             restoredTrimmedText    written, read back as its text form, trimmed
//             restoredLenientNumber  written, read back from a number or a decimal text
//             writtenOnly            written, not read back: nothing changes it, so a
//                                    start gives its initial value again
//             secureStore            in toJson only; the plain store never holds it
//                                    (the addresses carry access tokens)
//             notStored              in no JSON form
//   document  where the value shows in the core's document (none, inbounds,
//             outbounds, dns, route); the table test holds each row to it
//   view      shown: a property of the pages' controller object (name: viewName);
//             hidden: none
//   setter    the controller's setter (and the pages' setter of the same name), or _
//   publish   always: publishes and writes, also an unchanged value
//             whenChanged: does nothing when the value is the same
//             custom: declared here, written by hand (it trims, clamps, or sets more)
//             none: no setter
//
// clang-format off
#define TAMRIK_PROFILE_SETTINGS(X)                                                                                                                   \
  X(profileName,                     QString,                QStringLiteral("Main profile"),            patch, restored,              none,      shown,  profileName,              _,                           none)        \
  X(selectedServerId,                OptionalText,           {},                                        patch, restored,              none,      shown,  selectedServerId,         _,                           none)        \
  X(manualServerSelection,           bool,                   false,                                     patch, restored,              none,      shown,  manualServerSelection,    _,                           none)        \
  X(avatarUri,                       OptionalText,           {},                                        patch, restored,              none,      shown,  avatarUri,                _,                           none)        \
  X(connectionPresets,               PresetList,             ConnectionPreset::defaults(),              fixed, notStored,             none,      hidden, _,                        _,                           none)        \
  X(activePresetId,                  QString,                QStringLiteral("wifi"),                    fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(separateTunnelSettingsByNetwork, bool,                   true,                                      fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(isKillSwitchEnabled,             bool,                   false,                                     fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(pushNotificationsEnabled,        bool,                   true,                                      patch, restored,              none,      shown,  pushNotificationsEnabled, setPushNotificationsEnabled, custom)      \
  X(smartRoutingEnabled,             bool,                   true,                                      fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(smartRoutingMode,                SmartRoutingMode,       SmartRoutingMode::full,                    fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(encryptionLevel,                 EncryptionLevel,        EncryptionLevel::balanced,                 patch, restored,              none,      shown,  encryptionLevel,          _,                           none)        \
  X(dnsFilterMode,                   DnsFilterMode,          DnsFilterMode::balance,                    fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(appBypassMode,                   AppBypassMode,          AppBypassMode::blacklist,                  patch, restored,              route,     shown,  appBypassMode,            setAppBypassMode,            always)      \
  X(excludedApps,                    QStringList,            {},                                        patch, restored,              route,     shown,  excludedApps,             _,                           none)        \
  X(prioritizedApps,                 QStringList,            {},                                        patch, restored,              route,     shown,  prioritizedApps,          _,                           none)        \
  X(vpnIncludedDomains,              QStringList,            {},                                        patch, restored,              route,     shown,  vpnIncludedDomains,       setVpnIncludedDomains,       always)      \
  X(vpnExcludedDomains,              QStringList,            {},                                        patch, restored,              route,     shown,  vpnExcludedDomains,       setVpnExcludedDomains,       always)      \
  X(savedServers,                    ServerList,             {},                                        patch, notStored,             none,      hidden, _,                        _,                           none)        \
  X(favoriteServerIds,               QStringList,            {},                                        patch, restored,              none,      shown,  favoriteServerIds,        _,                           none)        \
  X(allowLanAccess,                  bool,                   false,                                     fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(autoStartVpn,                    bool,                   false,                                     fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(languageCode,                    QString,                QStringLiteral("en"),                      patch, restored,              none,      shown,  languageCode,             setLanguage,                 whenChanged) \
  X(themeMode,                       ThemeModeOption,        ThemeModeOption::dark,                     patch, restored,              none,      shown,  themeMode,                setThemeMode,                whenChanged) \
  X(preferredIpType,                 IpPreference,           IpPreference::ipv4,                        fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(corePreference,                  CorePreference,         CorePreference::xray,                      patch, restored,              none,      shown,  corePreference,           setCorePreference,           always)      \
  X(fragmentationEnabled,            bool,                   false,                                     patch, restored,              none,      shown,  fragmentationEnabled,     setFragmentationEnabled,     always)      \
  X(muxEnabled,                      bool,                   false,                                     patch, restored,              none,      shown,  muxEnabled,               setMuxEnabled,               always)      \
  X(routingMode,                     RoutingMode,            RoutingMode::automatic,                    fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(autoPingOnLaunch,                bool,                   true,                                      fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(pingMethod,                      PingMethod,             PingMethod::icmp,                          fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(pingTimeoutMs,                   int,                    1500,                                      fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(showPingOnMap,                   bool,                   true,                                      fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(lanProxyPort,                    int,                    1080,                                      fixed, writtenOnly,           inbounds,  hidden, _,                        _,                           none)        \
  X(lanProxyAuthEnabled,             bool,                   false,                                     fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(autoStartMode,                   AutoStartMode,          AutoStartMode::lastConnected,              fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(connectionRunMode,               ConnectionRunMode,      ConnectionRunMode::proxy,                  patch, restored,              inbounds,  shown,  connectionRunMode,        setConnectionRunMode,        custom)      \
  X(subscriptionUrls,                QStringList,            {},                                        patch, secureStore,           none,      shown,  subscriptionUrls,         _,                           none)        \
  X(uiAnimationsEnabled,             bool,                   true,                                      patch, restored,              none,      shown,  animationsEnabled,        setAnimationsEnabled,        always)      \
  X(notificationsEnabled,            bool,                   true,                                      fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(adminModeEnabled,                bool,                   false,                                     fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(actionButtonsPlacement,          ActionButtonsPlacement, ActionButtonsPlacement::both,              patch, restored,              none,      shown,  actionButtonsPlacement,   _,                           none)        \
  X(useCenterControl,                bool,                   true,                                      fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(isRightHanded,                   bool,                   true,                                      fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(uiFontScale,                     UiFontScale,            UiFontScale::normal,                       patch, restored,              none,      shown,  uiFontScale,              setUiFontScale,              always)      \
  X(uiFontFamily,                    UiFontFamily,           UiFontFamily::sans,                        patch, restored,              none,      shown,  uiFontFamily,             setUiFontFamily,             always)      \
  X(advancedMtu,                     int,                    1450,                                      patch, restored,              outbounds, hidden, _,                        _,                           none)        \
  X(autoMtuEnabled,                  bool,                   true,                                      patch, restored,              inbounds,  shown,  autoMtuEnabled,           setAutoMtuEnabled,           always)      \
  X(fastTrackEnabled,                bool,                   false,                                     patch, restored,              none,      shown,  fastTrackEnabled,         setFastTrackEnabled,         always)      \
  X(fastTrackUdpPorts,               QString,                QString::fromLatin1(kDefaultFastTrackUdpPorts), fixed, writtenOnly,      none,      hidden, _,                        _,                           none)        \
  X(cdnEdgeEnabled,                  bool,                   false,                                     patch, restored,              none,      hidden, _,                        _,                           none)        \
  X(cdnEdgeSniCandidates,            QString,                {},                                        patch, restored,              none,      hidden, _,                        _,                           none)        \
  X(smartWarmingEnabled,             bool,                   false,                                     fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(trafficGhostingEnabled,          bool,                   false,                                     patch, restored,              none,      hidden, _,                        _,                           none)        \
  X(trafficGhostingMode,             TrafficGhostingMode,    TrafficGhostingMode::automatic,            fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(dynamicMimicryEnabled,           bool,                   false,                                     patch, restored,              none,      shown,  dynamicMimicryEnabled,    setDynamicMimicryEnabled,    always)      \
  X(performanceMode,                 PerformanceMode,        PerformanceMode::stable,                   patch, restored,              none,      shown,  performanceMode,          _,                           none)        \
  X(ruAppGuardEnabled,               bool,                   true,                                      patch, restored,              outbounds, shown,  ruAppGuardEnabled,        setRuAppGuardEnabled,        always)      \
  X(advancedDnsPrimary,              QString,                {},                                        fixed, writtenOnly,           dns,       hidden, _,                        _,                           none)        \
  X(advancedDnsSecondary,            QString,                {},                                        fixed, writtenOnly,           dns,       hidden, _,                        _,                           none)        \
  X(advancedIpv6Enabled,             bool,                   true,                                      fixed, writtenOnly,           dns,       hidden, _,                        _,                           none)        \
  X(multiPathEnabled,                bool,                   false,                                     fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(batterySaveMultipathEnabled,     bool,                   false,                                     fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(dualConnectEnabled,              bool,                   false,                                     fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(transportPreference,             TransportPreference,    TransportPreference::automatic,            fixed, writtenOnly,           outbounds, hidden, _,                        _,                           none)        \
  X(randomizeTransportPath,          bool,                   false,                                     fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(autoStealthOnFailure,            bool,                   true,                                      fixed, writtenOnly,           none,      hidden, _,                        _,                           none)        \
  X(gamingRoutingEnabled,            bool,                   false,                                     patch, restored,              outbounds, shown,  gamingRoutingEnabled,     setGamingRoutingEnabled,     custom)      \
  X(telegramWsProxyEnabled,          bool,                   false,                                     patch, restored,              inbounds,  shown,  telegramWsProxyEnabled,   setTelegramWsProxyEnabled,   always)      \
  X(telegramBypassIp,                QString,                {},                                        patch, restoredTrimmedText,   outbounds, shown,  telegramBypassIp,         setTelegramBypassIp,         custom)      \
  X(telegramBypassPort,              int,                    0,                                         patch, restoredLenientNumber, outbounds, shown,  telegramBypassPort,       setTelegramBypassPort,       custom)      \
  X(parallelTunnelingEnabled,        bool,                   false,                                     patch, restored,              none,      shown,  parallelTunnelingEnabled, setParallelTunnelingEnabled, always)      \
  X(parallelAppMappings,             TextMap,                {},                                        fixed, writtenOnly,           none,      hidden, _,                        _,                           none)
// clang-format on
