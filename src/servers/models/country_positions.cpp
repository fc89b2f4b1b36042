// Where the map draws a country: one representative point (latitude and
// longitude in degrees) and the English short name for every ISO 3166-1
// alpha-2 code, and for XK (Kosovo), which providers use as well. Sorted by code.
//
// The points are the geographic centres of Google's public canonical
// countries data set (DSPL samples, BSD licence); the few codes it lacks
// (AX, BL, BQ, CW, MF, SS, SX, and UM, which it lists without a point) take
// the centroid of the country's largest part from the public world country
// centroids data set (MIT licence), and AX a point on its main island.
// Rounded to four decimal places (about 10 m), far finer than a marker.
#include "servers/models/country_positions.h"

#include <algorithm>
#include <iterator>

namespace tamrik {

namespace {

// One row of the lookup table: a code, a point in degrees and a name. The table holds only
// constant data in a constexpr array, so it is built at compile time with no start-up
// initialisation. That also lets the compiler check its order.
struct CountryPositionEntry {
  // Three chars because each code is written as a two-letter string literal, whose terminating
  // null takes the third. Readers use only the first two: comparisons look at [0] and [1], and
  // countryCodeAt passes length 2. Codes are upper-case ASCII and are compared exactly, so a
  // lower-case query does not match.
  char code[3];
  // Degrees, negative south of the equator (for example, Australia's row is negative). Ranges from
  // -90 to 90.
  double latitude;
  // Degrees, negative west of Greenwich (for example, the Americas are negative). Ranges from -180
  // to 180.
  double longitude;
  // Points to a string literal with static storage, so it stays valid for the whole program. Names
  // are not unique: CD and CG both read "Congo", so only the code identifies a row.
  const char* name;  // English short name, UTF-8
};

// clang-format off
constexpr CountryPositionEntry kCountryPositions[] = {
    {"AD", 42.5462, 1.6016, "Andorra"},
    {"AE", 23.4241, 53.8478, "United Arab Emirates"},
    {"AF", 33.9391, 67.71, "Afghanistan"},
    {"AG", 17.0608, -61.7964, "Antigua and Barbuda"},
    {"AI", 18.2206, -63.0686, "Anguilla"},
    {"AL", 41.1533, 20.1683, "Albania"},
    {"AM", 40.0691, 45.0382, "Armenia"},
    {"AO", -11.2027, 17.8739, "Angola"},
    {"AQ", -75.251, -0.0714, "Antarctica"},
    {"AR", -38.4161, -63.6167, "Argentina"},
    {"AS", -14.271, -170.1322, "American Samoa"},
    {"AT", 47.5162, 14.5501, "Austria"},
    {"AU", -25.2744, 133.7751, "Australia"},
    {"AW", 12.5211, -69.9683, "Aruba"},
    {"AX", 60.25, 20.0, "Aland Islands"},
    {"AZ", 40.1431, 47.5769, "Azerbaijan"},
    {"BA", 43.9159, 17.6791, "Bosnia and Herzegovina"},
    {"BB", 13.1939, -59.5432, "Barbados"},
    {"BD", 23.685, 90.3563, "Bangladesh"},
    {"BE", 50.5039, 4.4699, "Belgium"},
    {"BF", 12.2383, -1.5616, "Burkina Faso"},
    {"BG", 42.7339, 25.4858, "Bulgaria"},
    {"BH", 25.9304, 50.6378, "Bahrain"},
    {"BI", -3.3731, 29.9189, "Burundi"},
    {"BJ", 9.3077, 2.3158, "Benin"},
    {"BL", 17.9056, -62.8305, "Saint Barthelemy"},
    {"BM", 32.3214, -64.7574, "Bermuda"},
    {"BN", 4.5353, 114.7277, "Brunei"},
    {"BO", -16.2902, -63.5887, "Bolivia"},
    {"BQ", 12.1808, -68.2935, "Bonaire"},
    {"BR", -14.235, -51.9253, "Brazil"},
    {"BS", 25.0343, -77.3963, "Bahamas"},
    {"BT", 27.5142, 90.4336, "Bhutan"},
    {"BV", -54.4232, 3.4132, "Bouvet Island"},
    {"BW", -22.3285, 24.6849, "Botswana"},
    {"BY", 53.7098, 27.9534, "Belarus"},
    {"BZ", 17.1899, -88.4976, "Belize"},
    {"CA", 56.1304, -106.3468, "Canada"},
    {"CC", -12.1642, 96.871, "Cocos Islands"},
    {"CD", -4.0383, 21.7587, "Congo"},
    {"CF", 6.6111, 20.9394, "Central African Republic"},
    {"CG", -0.228, 15.8277, "Congo"},
    {"CH", 46.8182, 8.2275, "Switzerland"},
    {"CI", 7.54, -5.5471, "Côte d'Ivoire"},
    {"CK", -21.2367, -159.7777, "Cook Islands"},
    {"CL", -35.6751, -71.543, "Chile"},
    {"CM", 7.3697, 12.3547, "Cameroon"},
    {"CN", 35.8617, 104.1954, "China"},
    {"CO", 4.5709, -74.2973, "Colombia"},
    {"CR", 9.7489, -83.7534, "Costa Rica"},
    {"CU", 21.5218, -77.7812, "Cuba"},
    {"CV", 16.0021, -24.0132, "Cape Verde"},
    {"CW", 12.2, -68.9694, "Curacao"},
    {"CX", -10.4475, 105.6904, "Christmas Island"},
    {"CY", 35.1264, 33.4299, "Cyprus"},
    {"CZ", 49.8175, 15.473, "Czech Republic"},
    {"DE", 51.1657, 10.4515, "Germany"},
    {"DJ", 11.8251, 42.5903, "Djibouti"},
    {"DK", 56.2639, 9.5018, "Denmark"},
    {"DM", 15.415, -61.371, "Dominica"},
    {"DO", 18.7357, -70.1627, "Dominican Republic"},
    {"DZ", 28.0339, 1.6596, "Algeria"},
    {"EC", -1.8312, -78.1834, "Ecuador"},
    {"EE", 58.5953, 25.0136, "Estonia"},
    {"EG", 26.8206, 30.8025, "Egypt"},
    {"EH", 24.2155, -12.8858, "Western Sahara"},
    {"ER", 15.1794, 39.7823, "Eritrea"},
    {"ES", 40.4637, -3.7492, "Spain"},
    {"ET", 9.145, 40.4897, "Ethiopia"},
    {"FI", 61.9241, 25.7482, "Finland"},
    {"FJ", -16.5782, 179.4144, "Fiji"},
    {"FK", -51.7963, -59.5236, "Falkland Islands"},
    {"FM", 7.4256, 150.5508, "Micronesia"},
    {"FO", 61.8926, -6.9118, "Faroe Islands"},
    {"FR", 46.2276, 2.2137, "France"},
    {"GA", -0.8037, 11.6094, "Gabon"},
    {"GB", 55.3781, -3.436, "United Kingdom"},
    {"GD", 12.2628, -61.6042, "Grenada"},
    {"GE", 42.3154, 43.3569, "Georgia"},
    {"GF", 3.9339, -53.1258, "French Guiana"},
    {"GG", 49.4657, -2.5853, "Guernsey"},
    {"GH", 7.9465, -1.0232, "Ghana"},
    {"GI", 36.1377, -5.3454, "Gibraltar"},
    {"GL", 71.7069, -42.6043, "Greenland"},
    {"GM", 13.4432, -15.3101, "Gambia"},
    {"GN", 9.9456, -9.6966, "Guinea"},
    {"GP", 16.996, -62.0676, "Guadeloupe"},
    {"GQ", 1.6508, 10.2679, "Equatorial Guinea"},
    {"GR", 39.0742, 21.8243, "Greece"},
    {"GS", -54.4296, -36.5879, "South Georgia and the South Sandwich Islands"},
    {"GT", 15.7835, -90.2308, "Guatemala"},
    {"GU", 13.4443, 144.7937, "Guam"},
    {"GW", 11.8037, -15.1804, "Guinea-Bissau"},
    {"GY", 4.8604, -58.9302, "Guyana"},
    {"HK", 22.3964, 114.1095, "Hong Kong"},
    {"HM", -53.0818, 73.5042, "Heard Island and McDonald Islands"},
    {"HN", 15.2, -86.2419, "Honduras"},
    {"HR", 45.1, 15.2, "Croatia"},
    {"HT", 18.9712, -72.2852, "Haiti"},
    {"HU", 47.1625, 19.5033, "Hungary"},
    {"ID", -0.7893, 113.9213, "Indonesia"},
    {"IE", 53.4129, -8.2439, "Ireland"},
    {"IL", 31.0461, 34.8516, "Israel"},
    {"IM", 54.2361, -4.5481, "Isle of Man"},
    {"IN", 20.5937, 78.9629, "India"},
    {"IO", -6.3432, 71.8765, "British Indian Ocean Territory"},
    {"IQ", 33.2232, 43.6793, "Iraq"},
    {"IR", 32.4279, 53.688, "Iran"},
    {"IS", 64.9631, -19.0208, "Iceland"},
    {"IT", 41.8719, 12.5674, "Italy"},
    {"JE", 49.2144, -2.1313, "Jersey"},
    {"JM", 18.1096, -77.2975, "Jamaica"},
    {"JO", 30.5852, 36.2384, "Jordan"},
    {"JP", 36.2048, 138.2529, "Japan"},
    {"KE", -0.0236, 37.9062, "Kenya"},
    {"KG", 41.2044, 74.7661, "Kyrgyzstan"},
    {"KH", 12.5657, 104.991, "Cambodia"},
    {"KI", -3.3704, -168.734, "Kiribati"},
    {"KM", -11.875, 43.8722, "Comoros"},
    {"KN", 17.3578, -62.783, "Saint Kitts and Nevis"},
    {"KP", 40.3399, 127.5101, "North Korea"},
    {"KR", 35.9078, 127.7669, "South Korea"},
    {"KW", 29.3117, 47.4818, "Kuwait"},
    {"KY", 19.5135, -80.567, "Cayman Islands"},
    {"KZ", 48.0196, 66.9237, "Kazakhstan"},
    {"LA", 19.8563, 102.4955, "Laos"},
    {"LB", 33.8547, 35.8623, "Lebanon"},
    {"LC", 13.9094, -60.9789, "Saint Lucia"},
    {"LI", 47.166, 9.5554, "Liechtenstein"},
    {"LK", 7.8731, 80.7718, "Sri Lanka"},
    {"LR", 6.4281, -9.4295, "Liberia"},
    {"LS", -29.61, 28.2336, "Lesotho"},
    {"LT", 55.1694, 23.8813, "Lithuania"},
    {"LU", 49.8153, 6.1296, "Luxembourg"},
    {"LV", 56.8796, 24.6032, "Latvia"},
    {"LY", 26.3351, 17.2283, "Libya"},
    {"MA", 31.7917, -7.0926, "Morocco"},
    {"MC", 43.7503, 7.4128, "Monaco"},
    {"MD", 47.4116, 28.3699, "Moldova"},
    {"ME", 42.7087, 19.3744, "Montenegro"},
    {"MF", 18.078, -63.0668, "Saint Martin"},
    {"MG", -18.7669, 46.8691, "Madagascar"},
    {"MH", 7.1315, 171.1845, "Marshall Islands"},
    {"MK", 41.6086, 21.7453, "Macedonia"},
    {"ML", 17.5707, -3.9962, "Mali"},
    {"MM", 21.914, 95.9562, "Myanmar"},
    {"MN", 46.8625, 103.8467, "Mongolia"},
    {"MO", 22.1987, 113.5439, "Macau"},
    {"MP", 17.3308, 145.3847, "Northern Mariana Islands"},
    {"MQ", 14.6415, -61.0242, "Martinique"},
    {"MR", 21.0079, -10.9408, "Mauritania"},
    {"MS", 16.7425, -62.1874, "Montserrat"},
    {"MT", 35.9375, 14.3754, "Malta"},
    {"MU", -20.3484, 57.5522, "Mauritius"},
    {"MV", 3.2028, 73.2207, "Maldives"},
    {"MW", -13.2543, 34.3015, "Malawi"},
    {"MX", 23.6345, -102.5528, "Mexico"},
    {"MY", 4.2105, 101.9758, "Malaysia"},
    {"MZ", -18.6657, 35.5296, "Mozambique"},
    {"NA", -22.9576, 18.4904, "Namibia"},
    {"NC", -20.9043, 165.618, "New Caledonia"},
    {"NE", 17.6078, 8.0817, "Niger"},
    {"NF", -29.0408, 167.9547, "Norfolk Island"},
    {"NG", 9.082, 8.6753, "Nigeria"},
    {"NI", 12.8654, -85.2072, "Nicaragua"},
    {"NL", 52.1326, 5.2913, "Netherlands"},
    {"NO", 60.472, 8.4689, "Norway"},
    {"NP", 28.3949, 84.124, "Nepal"},
    {"NR", -0.5228, 166.9315, "Nauru"},
    {"NU", -19.0544, -169.8672, "Niue"},
    {"NZ", -40.9006, 174.886, "New Zealand"},
    {"OM", 21.5126, 55.9233, "Oman"},
    {"PA", 8.538, -80.7821, "Panama"},
    {"PE", -9.19, -75.0152, "Peru"},
    {"PF", -17.6797, -149.4068, "French Polynesia"},
    {"PG", -6.315, 143.9555, "Papua New Guinea"},
    {"PH", 12.8797, 121.774, "Philippines"},
    {"PK", 30.3753, 69.3451, "Pakistan"},
    {"PL", 51.9194, 19.1451, "Poland"},
    {"PM", 46.9419, -56.2711, "Saint Pierre and Miquelon"},
    {"PN", -24.7036, -127.4393, "Pitcairn Islands"},
    {"PR", 18.2208, -66.5901, "Puerto Rico"},
    {"PS", 31.9522, 35.2332, "Palestinian Territories"},
    {"PT", 39.3999, -8.2245, "Portugal"},
    {"PW", 7.515, 134.5825, "Palau"},
    {"PY", -23.4425, -58.4438, "Paraguay"},
    {"QA", 25.3548, 51.1839, "Qatar"},
    {"RE", -21.1151, 55.5364, "Réunion"},
    {"RO", 45.9432, 24.9668, "Romania"},
    {"RS", 44.0165, 21.0059, "Serbia"},
    {"RU", 61.524, 105.3188, "Russia"},
    {"RW", -1.9403, 29.8739, "Rwanda"},
    {"SA", 23.8859, 45.0792, "Saudi Arabia"},
    {"SB", -9.6457, 160.1562, "Solomon Islands"},
    {"SC", -4.6796, 55.492, "Seychelles"},
    {"SD", 12.8628, 30.2176, "Sudan"},
    {"SE", 60.1282, 18.6435, "Sweden"},
    {"SG", 1.3521, 103.8198, "Singapore"},
    {"SH", -24.1435, -10.0307, "Saint Helena"},
    {"SI", 46.1512, 14.9955, "Slovenia"},
    {"SJ", 77.5536, 23.6703, "Svalbard and Jan Mayen"},
    {"SK", 48.669, 19.699, "Slovakia"},
    {"SL", 8.4606, -11.7799, "Sierra Leone"},
    {"SM", 43.9424, 12.4578, "San Marino"},
    {"SN", 14.4974, -14.4524, "Senegal"},
    {"SO", 5.1521, 46.1996, "Somalia"},
    {"SR", 3.9193, -56.0278, "Suriname"},
    {"SS", 7.6578, 30.3852, "South Sudan"},
    {"ST", 0.1864, 6.6131, "São Tomé and Príncipe"},
    {"SV", 13.7942, -88.8965, "El Salvador"},
    {"SX", 18.0394, -63.0688, "Sint Maarten"},
    {"SY", 34.8021, 38.9968, "Syria"},
    {"SZ", -26.5225, 31.4659, "Swaziland"},
    {"TC", 21.694, -71.7979, "Turks and Caicos Islands"},
    {"TD", 15.4542, 18.7322, "Chad"},
    {"TF", -49.2804, 69.3486, "French Southern Territories"},
    {"TG", 8.6195, 0.8248, "Togo"},
    {"TH", 15.87, 100.9925, "Thailand"},
    {"TJ", 38.861, 71.2761, "Tajikistan"},
    {"TK", -8.9674, -171.8559, "Tokelau"},
    {"TL", -8.8742, 125.7275, "Timor-Leste"},
    {"TM", 38.9697, 59.5563, "Turkmenistan"},
    {"TN", 33.8869, 9.5375, "Tunisia"},
    {"TO", -21.179, -175.1982, "Tonga"},
    {"TR", 38.9637, 35.2433, "Turkey"},
    {"TT", 10.6918, -61.2225, "Trinidad and Tobago"},
    {"TV", -7.1095, 177.6493, "Tuvalu"},
    {"TW", 23.6978, 120.9605, "Taiwan"},
    {"TZ", -6.369, 34.8888, "Tanzania"},
    {"UA", 48.3794, 31.1656, "Ukraine"},
    {"UG", 1.3733, 32.2903, "Uganda"},
    {"UM", 19.302, 166.638, "United States Minor Outlying Islands"},
    {"US", 37.0902, -95.7129, "United States"},
    {"UY", -32.5228, -55.7658, "Uruguay"},
    {"UZ", 41.3775, 64.5853, "Uzbekistan"},
    {"VA", 41.9029, 12.4534, "Vatican City"},
    {"VC", 12.9843, -61.2872, "Saint Vincent and the Grenadines"},
    {"VE", 6.4238, -66.5897, "Venezuela"},
    {"VG", 18.4207, -64.64, "British Virgin Islands"},
    {"VI", 18.3358, -64.8963, "U.S. Virgin Islands"},
    {"VN", 14.0583, 108.2772, "Vietnam"},
    {"VU", -15.3767, 166.9592, "Vanuatu"},
    {"WF", -13.7688, -177.1561, "Wallis and Futuna"},
    {"WS", -13.759, -172.1046, "Samoa"},
    {"XK", 42.6026, 20.903, "Kosovo"},
    {"YE", 15.5527, 48.5164, "Yemen"},
    {"YT", -12.8275, 45.1662, "Mayotte"},
    {"ZA", -30.5595, 22.9375, "South Africa"},
    {"ZM", -13.1339, 27.8493, "Zambia"},
    {"ZW", -19.0154, 29.1549, "Zimbabwe"},
};
// clang-format on

constexpr bool sortedByCode() {
  // Starts at 1 so each row is compared with the row before it. A table of one row passes at once.
  for (std::size_t i = 1; i < std::size(kCountryPositions); ++i) {
    const char* a = kCountryPositions[i - 1].code;
    const char* b = kCountryPositions[i].code;
    // Orders by the first letter, then by the second. Using >= instead of > makes a repeated code
    // fail as well, since a search by halves would reach only one of two equal rows.
    if (a[0] > b[0] || (a[0] == b[0] && a[1] >= b[1])) return false;
  }
  return true;
}
// The check runs in the compiler. A row added out of order or twice stops the build, instead of
// leaving some codes silently unfound at run time.
static_assert(sortedByCode(), "the table is searched by halves: keep it sorted by code, without repeats");

}  // namespace

// Gives the pair (latitude, longitude) for an exact two-letter code, or none. For example, "DE" is
// found, while "de", "XX" and "USA" are not; "USA" fails the length test before any search.
std::optional<std::pair<double, double>> countryPosition(QStringView code) {
  if (code.size() != 2) return std::nullopt;
  // Read as UTF-16 units. A non-ASCII unit can never equal an ASCII code letter, so such a query
  // simply finds nothing.
  const char16_t a = code[0].unicode();
  const char16_t b = code[1].unicode();
  // The comparison must order rows exactly as sortedByCode proves them ordered, letter by letter,
  // or lower_bound's result is meaningless. Code letters are ASCII, so widening char to char16_t
  // keeps their order whatever the signedness of char.
  const auto less = [](const CountryPositionEntry& entry, std::pair<char16_t, char16_t> key) {
    const auto first = char16_t(entry.code[0]);
    return first < key.first || (first == key.first && char16_t(entry.code[1]) < key.second);
  };
  const auto* end = std::end(kCountryPositions);
  // A search by halves over the sorted table, taking about eight steps for its couple of hundred
  // rows. It returns the first row not below the key.
  const auto* it = std::lower_bound(std::begin(kCountryPositions), end, std::make_pair(a, b), less);
  // The row lower_bound returns may hold a different code: key "AB" lands on "AD", and a key above
  // "ZW" lands on end. Both letters are therefore compared again before the row is used.
  if (it == end || char16_t(it->code[0]) != a || char16_t(it->code[1]) != b) return std::nullopt;
  // Latitude comes first and longitude second, matching the row's field order.
  return std::make_pair(it->latitude, it->longitude);
}

// The number of rows, for walking indices 0 to count - 1 with countryCodeAt and countryNameAt.
qsizetype countryPositionCount() { return qsizetype(std::size(kCountryPositions)); }

// The index is used without a bounds check, so it must lie in 0 to countryPositionCount() - 1.
QLatin1StringView countryCodeAt(qsizetype index) {
  // Views the two code letters without the terminating null. The view refers to static storage, so
  // it outlives any caller.
  return QLatin1StringView(kCountryPositions[index].code, 2);
}

// Builds a new QString on every call. UTF-8 decoding is needed because some names, such as
// "Réunion" and "São Tomé and Príncipe", hold non-ASCII letters. The same index rule as
// countryCodeAt applies.
QString countryNameAt(qsizetype index) { return QString::fromUtf8(kCountryPositions[index].name); }

}  // namespace tamrik
