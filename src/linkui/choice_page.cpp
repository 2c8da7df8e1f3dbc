#include "linkui/choice_page.h"

#include "core/text.h"
#include "linkui/font_stack.h"
#include "linkui/language_picker.h"
#include "linkui/lookup.h"
#include "linkui/presence_text.h"

namespace tvx::linkui {
namespace {

// The padding at the foot keeps the version label, fixed there by the page script, off the last button.
constexpr std::string_view style =
    "body{margin:0;padding-top:52px;padding-bottom:44px;min-height:100vh;box-sizing:border-box;display:flex;"
    "flex-direction:column;align-items:center;justify-content:center;background:#0B0F0C;color:#D8F5D0}"
    ".logo{width:300px;margin-bottom:22px}"
    ".q{color:#7FA67A;margin-bottom:18px}"
    ".none{max-width:520px;text-align:center;color:#7FA67A;line-height:1.5;padding:0 24px}"
    ".pc{display:flex;align-items:center;gap:14px;width:340px;margin:6px 0;padding:14px 18px;border:2px solid #2A3F2D;"
    "border-radius:14px;background:#111812;color:#D8F5D0;font:inherit;text-align:start;cursor:pointer}"
    ".pc.sel{border-color:#C8F0BE;background:#1A2A1C}"
    ".dot{width:12px;height:12px;border-radius:50%;flex:none}"
    ".pc span{display:block}"
    ".name{font-weight:bold;font-size:18px}"
    ".st{color:#7FA67A;font-size:13px}"
    "#next{margin-top:18px;border:0;border-radius:10px;padding:12px 26px;font:inherit;font-size:16px;"
    "background:#2A3F2D;color:#7FA67A}"
    "#next.on{background:#C8F0BE;color:#0B0F0C;cursor:pointer}"
    "#back{margin-top:14px;border:0;background:transparent;color:#7FA67A;font:inherit;font-size:14px;cursor:pointer}"
    "button:disabled{cursor:default}";

// tvxChoiceUpdate lays a newer drawing of the page over the one shown, node by node, so the
// buttons under the pointer, the focus and the scroll position stay. What the app's page
// script added to the body (the version label, its update button, a dialog) is no part of
// any drawing and stays where it is. A click that chooses disables every button at once and
// says where the app is going, before the app answers.
constexpr std::string_view scriptBody =
    "var going=false;"
    "function key(n){return n.nodeType===1?n.nodeName+'#'+(n.id||n.getAttribute('data-pc')||''):'#'+n.nodeType;}"
    "function added(e,d){return e.nodeType===1&&e.id.indexOf('tvx-')===0&&!d.getElementById(e.id);}"
    "function kids(o,n,keep){var oc=Array.prototype.filter.call(o.childNodes,function(c){return !keep||!keep(c);}),"
    "nc=n.childNodes,i;"
    "for(i=0;i<nc.length;i++){var c=oc[i];if(c&&key(c)===key(nc[i])){same(c,nc[i]);}"
    "else{var x=document.importNode(nc[i],true);if(c){o.replaceChild(x,c);}else{o.appendChild(x);}}}"
    "for(;i<oc.length;i++)o.removeChild(oc[i]);}"
    "function same(o,n){if(o.nodeType!==1){if(o.nodeValue!==n.nodeValue)o.nodeValue=n.nodeValue;return;}"
    "var a,i;for(i=o.attributes.length-1;i>=0;i--){a=o.attributes[i];"
    "if(!n.hasAttribute(a.name))o.removeAttribute(a.name);}"
    "for(i=0;i<n.attributes.length;i++){a=n.attributes[i];"
    "if(o.getAttribute(a.name)!==a.value)o.setAttribute(a.name,a.value);}"
    "if(o.nodeName!=='SCRIPT'&&o.nodeName!=='SELECT')kids(o,n);}"
    "window.tvxChoiceUpdate=function(html){if(going)return;"
    "var d=new DOMParser().parseFromString(html,'text/html'),f=document.activeElement,"
    "fk=f&&f!==document.body?key(f):null,x=window.scrollX,y=window.scrollY;kids(document.body,d.body,function(c){return added(c,d);});"
    "if(fk&&document.activeElement!==f){var b=Array.prototype.find.call(document.querySelectorAll('button'),"
    "function(e){return key(e)===fk;});if(b)b.focus({preventScroll:true});}"
    "if(window.scrollX!==x||window.scrollY!==y)window.scrollTo(x,y);};"
    "document.addEventListener('click',function(ev){"
    "var b=ev.target&&ev.target.closest?ev.target.closest('button'):null;"
    "if(going||!b||!(b.id==='next'||b.id==='back'||b.classList.contains('sel')))return;"
    "var pc=b.getAttribute('data-pc');if(!pc)return;going=true;"
    "Array.prototype.forEach.call(document.querySelectorAll('button'),function(e){e.disabled=true;});"
    "var q=document.querySelector('.q');"
    "if(q)q.textContent=TVX_GO.replace('%s',function(){return pc.toUpperCase();});});"
    "})();";

// A name reaches the script as a string literal first and only then enters the attribute, so
// quotes or backslashes in it stay text and never become script.
std::string onclick(std::string_view function, std::string_view name) {
  return " onclick=\"" + htmlEscape(std::string(function) + "(" + jsString(name) + ")") + "\"";
}

std::string statusLine(const linknet::Machine& m, const texts::Texts& t) {
  if (!m.Online) return textOf(t, "pc_offline");
  std::string line = textOf(t, "pc_online");
  std::string presence = PresenceText(m, t);
  if (!presence.empty()) line += " \xc2\xb7 " + presence;
  return line;
}

}  // namespace

std::string ChoicePage(std::string_view logoDataURL, const std::vector<linknet::Machine>& pcs, std::string_view current,
                       std::string_view selected, const texts::Texts& t, std::string_view chosen) {
  std::string out = "<!DOCTYPE html><html lang=\"" + htmlEscape(textOf(t, "lang")) + "\" dir=\"" +
                    htmlEscape(textOf(t, "dir")) + "\"><head><meta charset=\"utf-8\"><title>TavrixLink</title><style>";
  out += style;
  out += "body{font:16px " + fontStack("Consolas,Menlo", textOf(t, "lang")) + "}";
  out += "</style></head><body>";
  out += LanguagePicker(t, chosen);
  out += "<img class=\"logo\" src=\"" + htmlEscape(logoDataURL) + "\" alt=\"Tavrix\">";
  out += "<div class=\"q\">" + htmlEscape(textOf(t, "which_pc")) + "</div>";
  if (pcs.empty()) out += "<div class=\"none\">" + htmlEscape(textOf(t, "no_pc")) + "</div>";
  for (const auto& m : pcs) {
    bool isSelected = !selected.empty() && m.Name == selected;
    out += "<button type=\"button\" class=\"pc";
    if (isSelected) out += " sel";
    out += "\" data-pc=\"" + htmlEscape(m.Name) + "\"" +
           onclick(isSelected ? "tavrixChoosePC" : "tavrixSelectPC", m.Name) + ">";
    out += std::string("<span class=\"dot\" style=\"background:") + (m.Online ? "#7CE08A" : "#4A5A4C") + "\"></span>";
    out += "<span><span class=\"name\">" + htmlEscape(toUpper(m.Name)) + "</span><span class=\"st\">" +
           htmlEscape(statusLine(m, t)) + "</span></span></button>";
  }
  out += "<button type=\"button\" id=\"next\"";
  if (selected.empty()) {
    out += " disabled";
  } else {
    out += " class=\"on\" data-pc=\"" + htmlEscape(selected) + "\"" + onclick("tavrixChoosePC", selected);
  }
  out += ">" + htmlEscape(textOf(t, "next")) + "</button>";
  if (!current.empty()) {
    out += "<button type=\"button\" id=\"back\" data-pc=\"" + htmlEscape(current) + "\"" +
           onclick("tavrixChoosePC", current) + ">" + htmlEscape(textOf(t, "back")) + "</button>";
  }
  out += "<script>(function(){var TVX_GO=" + jsString(textOf(t, "connecting_to")) + ";";
  out += scriptBody;
  out += "</script></body></html>";
  return out;
}

}  // namespace tvx::linkui
