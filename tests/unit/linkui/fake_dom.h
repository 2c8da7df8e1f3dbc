#pragma once
// A stand-in for the few parts of the document and window that the pages' scripts use.
namespace tvx::linkui::testing {

// `calls` records every call of a stub; timers run only when the test says so.
inline constexpr const char* fakeDom = R"JS(
var window = globalThis;
var calls = [];
var timers = [];
function El(id) {
  this.id = id; this.value = ''; this.checked = false; this.disabled = false;
  this.textContent = ''; this.style = {}; this.handlers = {};
}
El.prototype.addEventListener = function (type, f) { (this.handlers[type] = this.handlers[type] || []).push(f); };
El.prototype.focus = function () { document.activeElement = this.id; };
El.prototype.fire = function (type) {
  var ev = { defaultPrevented: false, preventDefault: function () { this.defaultPrevented = true; } };
  (this.handlers[type] || []).forEach(function (f) { f(ev); });
  return ev;
};
// Elements come into being when first named, by the page or by the test.
var els = new Proxy({}, { get: function (t, id) { return t[id] || (t[id] = new El(id)); } });
var document = { activeElement: null, getElementById: function (id) { return els[id]; } };
function setTimeout(f, ms) { timers.push({ f: f, ms: ms }); }
function runTimers() { var t = timers; timers = []; t.forEach(function (x) { x.f(); }); return t.length; }
function stub(name, answer) {
  return function () {
    calls.push([name].concat(Array.prototype.slice.call(arguments)));
    return typeof answer === 'function' ? answer.apply(null, arguments) : answer;
  };
}
)JS";

}  // namespace tvx::linkui::testing
