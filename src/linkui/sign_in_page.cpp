/*
 * Builds the sign-in page as one HTML string: styles, language picker, logo, form, version label
 * and an inline script. On submit the script disables the button and hands the email and password
 * to `TavrixApp.signIn` if the host has it, otherwise to `tavrixSignIn`, whose outcome may be
 * polled through `tavrixSignInResult`. Both routes end in `done`, which shows a non-empty string
 * as the message and enables the button again.
 */
#include "linkui/sign_in_page.h"

#include "core/text.h"
#include "linkui/data_url.h"
#include "linkui/font_stack.h"
#include "linkui/language_picker.h"
#include "linkui/lookup.h"

namespace tvx::linkui {
namespace {

// The ids here are the ones the markup and the script use, so a rename has to reach all three.
// `#rl` starts hidden and is shown by the script.
constexpr std::string_view style =
    "body{margin:0;padding-top:52px;min-height:100vh;box-sizing:border-box;display:flex;flex-direction:column;"
    "align-items:center;justify-content:center;background:#0B0F0C;color:#E8EFEA}"
    "img{width:260px;margin-bottom:18px}"
    "form{width:100%;max-width:380px;padding:0 24px;box-sizing:border-box}"
    "h1{font-size:19px;color:#C8F0BE;margin:0 0 6px}"
    "p{color:#7FA67A;margin:0 0 16px;line-height:1.45}"
    "label{display:block;margin:12px 0 4px;color:#7FA67A}"
    "#m,#p{width:100%;box-sizing:border-box;padding:11px 12px;border-radius:8px;border:1px solid #24302A;"
    "background:#111812;color:#E8EFEA;font:inherit}"
    "#b{width:100%;margin-top:18px;padding:12px;border:0;border-radius:8px;background:#B9F0C8;color:#0B0F0C;"
    "font:inherit;font-weight:600}"
    "#e{color:#FF9C8F;margin-top:12px;min-height:1.4em;line-height:1.4}"
    "#rl{display:none;align-items:center;gap:10px;margin:14px 0 0;font-size:15px}"
    "#r{width:22px;height:22px;margin:0;accent-color:#C8F0BE}"
    "#fg{font-size:13px;margin-top:14px}"
    "#v{position:fixed;bottom:10px;right:14px;font-size:12px;color:#4A5A4C;white-space:nowrap}"
    // On a short window the fixed label would cover the button.
    "@media (max-height:760px){#v{position:static;align-self:flex-end;margin:14px 14px 10px}"
    // The end of a right-to-left column is its left side; the label stays at the right.
    "[dir=rtl] #v{align-self:flex-start}}";

// Kept inside a function so the start-of-page scripts' globals stay untouched; only `done` is
// global, so a host that answers later can hand the outcome back.
constexpr std::string_view scriptBody =
    "var f=document.getElementById('f'),m=document.getElementById('m'),p=document.getElementById('p'),"
    "r=document.getElementById('r'),b=document.getElementById('b'),e=document.getElementById('e');"
    "function tvxApp(){var a=window.TavrixApp;return a&&typeof a.signIn==='function'?a:null;}"
    "function done(x){if(typeof x!=='string'||x==='')return;e.textContent=x;b.disabled=false;b.textContent=TVX_B;}"
    "function tvxFail(x){done(x&&typeof x==='object'&&'message' in x?String(x.message):String(x));}"
    "function tvxPoll(){Promise.resolve().then(function(){return window.tavrixSignInResult();}).then(function(x){"
    "if(x&&x.done){done(x.result);}else{setTimeout(tvxPoll,300);}},tvxFail);}"
    "f.addEventListener('submit',function(ev){ev.preventDefault();var em=m.value,pw=p.value;"
    "if(!em||!pw)return;b.disabled=true;b.textContent=TVX_W;e.textContent='';var a=tvxApp();"
    "if(a){Promise.resolve().then(function(){return a.signIn(em,pw,r.checked);}).then(done,tvxFail);return;}"
    "Promise.resolve().then(function(){return window.tavrixSignIn(em,pw);}).then(function(x){"
    "if((typeof x==='string'&&x!=='')||typeof window.tavrixSignInResult!=='function'){done(x);}"
    "else{setTimeout(tvxPoll,300);}},tvxFail);});"
    "if(tvxApp()){document.getElementById('rl').style.display='flex';}"
    "(m.value?p:m).focus();window.done=done;})();";

}  // namespace

// `email` prefills its field and `notice` fills the message line at load; either may be empty.
std::string SignInPage(std::string_view logo, const texts::Texts& t, std::string_view version, std::string_view email,
                       std::string_view notice, std::string_view chosen) {
  // Looks up and escapes in one step; a key the table lacks gives an empty text.
  auto h = [&](const char* key) { return htmlEscape(textOf(t, key)); };
  std::string out = "<!DOCTYPE html><html lang=\"" + htmlEscape(textOf(t, "lang")) + "\" dir=\"" +
                    htmlEscape(textOf(t, "dir")) +
                    "\"><head><meta charset=\"utf-8\">"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                    "<title>TavrixLink</title><style>";
  out += style;
  // Kept out of the constant style because the font families depend on the page's language.
  out += "body{font:16px " + fontStack("Consolas", textOf(t, "lang")) + "}";
  out += "</style></head><body>";
  out += LanguagePicker(t, chosen);
  // Goes in without escaping: the prefix and the base64 alphabet hold no quote that could end the
  // attribute.
  out += "<img src=\"" + LogoDataURL(logo) + "\" alt=\"Tavrix\">";
  out += "<form id=\"f\" autocomplete=\"on\"><h1>" + h("acc_title") + "</h1><p>" + h("acc_text") + "</p>";
  // With an email filled in, the script puts the focus on the password field instead.
  out += "<label for=\"m\">" + h("acc_email") +
         "</label><input id=\"m\" type=\"email\" autocomplete=\"username\" value=\"" + htmlEscape(email) + "\">";
  out += "<label for=\"p\">" + h("acc_password") +
         "</label><input id=\"p\" type=\"password\" autocomplete=\"current-password\">";
  // Shown only when `TavrixApp.signIn` exists, as that call alone receives the state of the
  // checkbox; `tavrixSignIn` takes just the email and password.
  out += "<label id=\"rl\"><input id=\"r\" type=\"checkbox\" checked><span>" + h("acc_remember") + "</span></label>";
  out += "<button id=\"b\" type=\"submit\">" + h("acc_button") + "</button>";
  // The script clears this text on each submit that has both fields filled, and `done` writes
  // later messages here as plain text.
  out += "<div id=\"e\">" + htmlEscape(notice) + "</div>";
  out += "<p id=\"fg\">" + h("acc_forgot") + "</p></form>";
  out += "<div id=\"v\">TavrixLink " + htmlEscape(version) + "</div>";
  // Opens the function that `scriptBody` closes, so the two must stay together. `TVX_W` labels the
  // button during the wait and `TVX_B` restores it.
  out += "<script>(function(){var TVX_B=" + jsString(textOf(t, "acc_button")) + ",TVX_W=" + jsString(textOf(t, "acc_wait")) + ";";
  // Comes after the form because the script looks its elements up as soon as it runs. An empty or
  // non-string outcome leaves the button disabled with the waiting text. Polling repeats every 300
  // ms until the answer has `done` set. The calls start inside a promise, so a host function that
  // throws at once ends in `tvxFail` just like a rejected one.
  out += scriptBody;
  out += "</script></body></html>";
  return out;
}

}  // namespace tvx::linkui
