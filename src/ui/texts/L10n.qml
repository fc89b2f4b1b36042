pragma Singleton
import QtQml
import Tamrik.Texts

// The screens' texts in the settings record's language:
//     text: L10n.t("nav.map")
//     text: L10n.t("common.import_failed", {error: message})   // placeholders, in the object's order
// A binding that asks for a text reads the language on the way, so it is
// evaluated again whenever the language changes.
QtObject {
    readonly property string languageCode: Localizations.languageCode

    function t(key, params) {
        void Localizations.languageCode
        return Localizations.translate(key, params)
    }
    // The word "day" in the form for n days.
    function dayLabel(days) {
        void Localizations.languageCode
        return Localizations.dayWord(days)
    }
}
