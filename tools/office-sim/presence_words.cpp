/*
 * Turns a language, a state and a user name into one sentence about who is on a PC. The language
 * picks a row of a fixed table, the state picks a phrase in that row, and the user name either
 * fills the phrase's placeholder or, when empty, selects the nameless variant. Nothing changes
 * after the table is built.
 */
#include "presence_words.h"

#include <map>

namespace office {
namespace {

// "{u}" is the user's name; the second of each pair is said when the PC names nobody.
struct Phrases {
  // The table fills these fields by position and they share one type, so swapping two compiles but
  // mixes up the texts. A phrase missing at the end would become a null pointer, which std::string
  // cannot take.
  const char* nobody;
  const char* locked;
  const char* away;
  const char* awayNoName;
  const char* console;
  const char* consoleNoName;
  const char* remote;
  const char* remoteNoName;
  const char* unknown;
};

// The program for Windows words it, not the app, so these are not among the app's texts.
const std::map<std::string, Phrases>& phrases() {
  // Built once, on the first call, so references into it stay valid for later callers.
  static const std::map<std::string, Phrases> p{
      {"en",
       {"Free: nobody is signed in", "Locked: nobody is working on it", "Free: {u} is away from the desk",
        "Free: nobody at the keyboard", "{u} is working at this PC", "Someone is working at this PC",
        "{u} is connected from elsewhere", "Someone is connected from elsewhere", "Status unknown"}},
      {"it",
       {"Libero: nessuno ha eseguito l'accesso", "Bloccato: nessuno ci sta lavorando",
        "Libero: {u} non \u00e8 alla scrivania", "Libero: nessuno alla tastiera", "{u} sta lavorando su questo PC",
        "Qualcuno sta lavorando su questo PC", "{u} lavora da remoto", "Qualcuno lavora da remoto",
        "Stato sconosciuto"}},
      {"de",
       {"Frei: niemand ist angemeldet", "Gesperrt: niemand arbeitet daran", "Frei: {u} ist nicht am Platz",
        "Frei: niemand an der Tastatur", "{u} arbeitet an diesem PC", "Jemand arbeitet an diesem PC",
        "{u} ist aus der Ferne verbunden", "Jemand ist aus der Ferne verbunden", "Status unbekannt"}},
      {"fr",
       {"Libre : personne n\u2019est connect\u00e9", "Verrouill\u00e9 : personne n\u2019y travaille",
        "Libre : {u} n\u2019est pas \u00e0 son poste", "Libre : personne au clavier", "{u} travaille sur ce PC",
        "Quelqu\u2019un travaille sur ce PC", "{u} travaille \u00e0 distance",
        "Quelqu\u2019un travaille \u00e0 distance", "\u00c9tat inconnu"}},
      {"es",
       {"Libre: no hay nadie conectado", "Bloqueado: nadie est\u00e1 trabajando en \u00e9l",
        "Libre: {u} no est\u00e1 en su puesto", "Libre: nadie al teclado", "{u} est\u00e1 trabajando en este PC",
        "Alguien est\u00e1 trabajando en este PC", "{u} trabaja a distancia", "Alguien trabaja a distancia",
        "Estado desconocido"}},
  };
  return p;
}

}  // namespace

std::string presenceWords(const std::string& lang, const std::string& state, const std::string& user) {
  auto it = phrases().find(lang);
  // The match is exact, so "de-AT" or "DE" gets English. The "en" row must stay, or at() throws.
  const Phrases& w = it != phrases().end() ? it->second : phrases().at("en");
  auto named = [&](const char* withName, const char* without) {
    if (user.empty()) return std::string(without);
    // Each phrase passed as withName must contain "{u}": without it find gives npos and replace
    // throws. With "de", "away" and "Anna" the result is "Frei: Anna ist nicht am Platz".
    std::string s = withName;
    // Only the placeholder of the phrase: a name holding "{u}" stays as it is.
    s.replace(s.find("{u}"), 3, user);
    return s;
  };
  if (state == "nobody") return w.nobody;
  if (state == "locked") return w.locked;
  if (state == "away") return named(w.away, w.awayNoName);
  if (state == "console") return named(w.console, w.consoleNoName);
  if (state == "remote") return named(w.remote, w.remoteNoName);
  // An empty, differently cased or new state ends here.
  return w.unknown;
}

}  // namespace office
