// The app's controls on every page: the desktop prompts, notices and failures, the legal text,
// the version label, the top bar of the PC page and its settings panel. Outside text is only
// ever set as text, never as markup.
(function () {
  'use strict';

  var BACKDROP = 'position:fixed;top:0;left:0;right:0;bottom:0;background:rgba(0,0,0,.6);display:flex;' +
    'align-items:center;justify-content:center;z-index:99';
  var BOX = 'box-sizing:border-box;background:#111812;border:1px solid #2A3F2D;border-radius:14px;' +
    'padding:22px 26px;min-width:min(340px, calc(100vw - 32px));max-width:calc(100vw - 32px);color:#D8F5D0;' +
    'max-height:calc(100vh - 32px);overflow-y:auto';
  var FOOT = 'position:sticky;bottom:-22px;margin:16px -26px -22px;padding:12px 26px 22px;background:#111812;' +
    'border-top:1px solid #2A3F2D';
  var FIELD = 'box-sizing:border-box;display:block;width:100%;margin:6px 0 10px;padding:9px 11px;' +
    'border:1px solid #2A3F2D;border-radius:8px;background:#141D16;color:#F2F2EE;font:inherit';
  var MAIN = 'border:0;border-radius:10px;padding:10px 18px;background:#C8F0BE;color:#0B0F0C;cursor:pointer';
  var TITLE = 'color:#C8F0BE;font-weight:600';
  var ERROR = 'color:#FF7A6B';
  var SECOND = 'color:#7FA67A';
  var TEXT_BUTTON = 'border:0;background:transparent;color:#7FA67A;padding:8px 14px;cursor:pointer;font:inherit';
  var VERSION = 'color:#4A5A4C;font-size:12px';
  var DOT = 'display:inline-block;width:10px;height:10px;border-radius:50%;background:#7CE08A';
  var UPDATE = 'border:1px solid #7CE08A;border-radius:8px;background:#1C3A22;color:#D8F5D0;font:inherit;' +
    'font-size:12px;padding:3px 10px;margin-left:10px;cursor:pointer';

  var T = {};

  function bound(name) { return typeof window[name] === 'function'; }
  // A bound function's promise; a missing or broken one only rejects.
  function call(name) {
    var args = Array.prototype.slice.call(arguments, 1);
    return new Promise(function (resolve) { resolve(window[name].apply(window, args)); });
  }
  function tx(key) { var v = T[key]; return typeof v === 'string' ? v : ''; }
  // The first %s of a text of the table takes `value`.
  function fill(text, value) { return text.replace('%s', function () { return String(value); }); }

  function pageLang() {
    var root = document.documentElement;
    var lang = root && root.getAttribute('lang');
    return typeof lang === 'string' ? lang.slice(0, 2) : '';
  }

  function pickT() {
    var lang = pageLang();
    var chosen = window.TVX_CHOSEN;
    var all = window.TVX_TT;
    if ((!chosen || chosen === 'auto') && all && lang && Object.prototype.hasOwnProperty.call(all, lang)) {
      T = all[lang] || {};
    } else {
      T = window.TVX_T || {};
    }
  }

  function el(tag, css, text) {
    var e = document.createElement(tag);
    if (css) e.style.cssText = css;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }

  function button(id, css, text) {
    var b = el('button', css, text);
    b.type = 'button';
    if (id) b.id = id;
    return b;
  }

  function drop(id) {
    var old = document.getElementById(id);
    if (old && old.parentNode) old.parentNode.removeChild(old);
  }

  function remove(node) {
    if (node && node.parentNode) node.parentNode.removeChild(node);
  }

  // A backdrop over the page holding one box; a click on the backdrop itself dismisses both.
  function overlay(id) {
    drop(id);
    var back = el('div', BACKDROP);
    back.id = id;
    var box = el('div', BOX);
    back.appendChild(box);
    back.addEventListener('click', function (e) { if (e.target === back) remove(back); });
    (document.body || document.documentElement).appendChild(back);
    return { back: back, box: box };
  }

  function foot(box, css) {
    var f = el('div', FOOT + (css ? ';' + css : ''));
    box.appendChild(f);
    return f;
  }

  function whenBody(fn) {
    if (document.body) fn();
    else document.addEventListener('DOMContentLoaded', fn);
  }

  function askLogin(user, why) {
    pickT();
    var o = overlay('tvx-login');
    o.box.appendChild(el('div', TITLE, tx('desk_title')));
    if (why) o.box.appendChild(el('div', ERROR + ';font-size:14px;max-width:420px;margin-top:8px', why));
    o.box.appendChild(el('div', SECOND + ';font-size:14px;margin:8px 0', tx('sign_in')));
    var u = el('input', FIELD);
    u.id = 'tvx-u';
    u.type = 'text';
    u.placeholder = tx('user');
    u.autocomplete = 'username';
    var p = el('input', FIELD);
    p.id = 'tvx-p';
    p.type = 'password';
    p.placeholder = tx('password');
    p.autocomplete = 'current-password';
    var label = el('label', 'display:block;margin:5px 0;cursor:pointer');
    var r = el('input');
    r.id = 'tvx-r';
    r.type = 'checkbox';
    r.checked = true;
    label.appendChild(r);
    label.appendChild(document.createTextNode(' ' + tx('remember')));
    o.box.appendChild(u);
    o.box.appendChild(p);
    o.box.appendChild(label);
    var go = button('tvx-go', MAIN, tx('connect'));
    foot(o.box, 'text-align:right').appendChild(go);
    u.value = user ? String(user) : '';
    (u.value ? p : u).focus();
    function send() {
      if (!u.value.trim() || !p.value) return;
      var name = u.value, password = p.value, remember = r.checked;
      remove(o.back);
      call('tavrixDesktopWith', name, password, remember).catch(function () {});
    }
    go.addEventListener('click', send);
    p.addEventListener('keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); send(); } });
  }

  function askUsual(r) {
    pickT();
    var o = overlay('tvx-usual');
    var text = el('div', TITLE + ';font-weight:normal;line-height:1.5;max-width:520px',
      fill(tx('win_usual'), String(r.size) + ', ' + fill(tx('win_used'), r.used)));
    text.id = 'tvx-usual-text';
    o.box.appendChild(text);
    var row = el('div', 'text-align:right;margin-top:14px');
    var keep = button('tvx-usual-keep', TEXT_BUTTON, tx('win_keep'));
    var ok = button('tvx-usual-ok', MAIN, tx('win_put_back'));
    row.appendChild(keep);
    row.appendChild(ok);
    o.box.appendChild(row);
    function answer(putBack) {
      remove(o.back);
      call('tavrixUsualSize', putBack).then(function () {
        return call('tavrixDesktopClick');
      }).then(function (again) {
        if (again && again.state === 'ask') askLogin(again.user, '');
      }).catch(function () {});
    }
    keep.addEventListener('click', function () { answer(false); });
    ok.addEventListener('click', function () { answer(true); });
  }

  function desktopClick() {
    call('tavrixDesktopClick').then(function (r) {
      if (!r || typeof r !== 'object') return;
      if (r.state === 'ask') askLogin(r.user, '');
      else if (r.state === 'usual') askUsual(r);
    }).catch(function () {});
  }

  function desktopNotice(text, retryLabel) {
    drop('tvx-notice-box');
    if (!text) return;
    (function () {
      pickT();
      var o = overlay('tvx-notice-box');
      var t = el('div', TITLE + ';font-weight:normal;line-height:1.5;max-width:520px', text);
      t.id = 'tvx-notice-text';
      o.box.appendChild(t);
      if (retryLabel) {
        var row = el('div', 'text-align:right;margin-top:14px');
        var retry = button('tvx-notice-retry', MAIN, retryLabel);
        retry.addEventListener('click', function () {
          retry.disabled = true;
          retry.style.opacity = '.5';
          if (bound('tavrixKnockNow')) call('tavrixKnockNow').catch(function () {});
        });
        row.appendChild(retry);
        o.box.appendChild(row);
      }
    })();
  }

  function showFailed(why) {
    pickT();
    var o = overlay('tvx-failed');
    var t = el('div', ERROR + ';line-height:1.5;max-width:520px;margin-bottom:14px', why || '');
    t.id = 'tvx-failed-text';
    o.box.appendChild(t);
    var row = el('div', 'text-align:right');
    var retry = button('tvx-failed-retry', MAIN, tx('retry'));
    retry.addEventListener('click', function () {
      remove(o.back);
      desktopClick();
    });
    row.appendChild(retry);
    o.box.appendChild(row);
  }

  function showContract() {
    pickT();
    call('tavrixContract').then(function (text) {
      var o = overlay('tvx-contract-box');
      o.box.appendChild(el('div', TITLE + ';margin-bottom:10px', tx('contract')));
      var pre = el('pre', 'margin:0;white-space:pre-wrap;overflow-wrap:anywhere;word-break:break-word;' +
        'font:inherit;font-size:13px;line-height:1.45;max-width:720px', text);
      pre.id = 'tvx-contract-text';
      o.box.appendChild(pre);
      var close = button('tvx-contract-close', MAIN, tx('close'));
      close.addEventListener('click', function () { remove(o.back); });
      foot(o.box, 'text-align:right').appendChild(close);
    }).catch(function () {});
  }

  // The update button beside a version, asked for again every 3 s for about two minutes.
  function attachUpdate(anchor, tries) {
    if (!anchor || !bound('tavrixUpdateCheck') || !bound('tavrixUpdate')) return;
    call('tavrixUpdateCheck').then(function (version) {
      if (!version) {
        if (tries < 40 && document.documentElement.contains(anchor)) {
          setTimeout(function () { attachUpdate(anchor, tries + 1); }, 3000);
        }
        return;
      }
      if (anchor.querySelector('.tvx-update')) return;
      var b = button('', UPDATE, fill(tx('update_to'), version));
      b.className = 'tvx-update';
      b.addEventListener('click', function () { startUpdate(b); });
      anchor.appendChild(b);
    }).catch(function () {});
  }

  function updateFailed(b, why) {
    b.disabled = false;
    if (why === 'stalled') b.textContent = tx('update_stalled');
    else if (why === 'noname') b.textContent = tx('update_noname');
    else b.textContent = fill(tx('update_failed'), why || '');
  }

  function startUpdate(b) {
    pickT();
    b.disabled = true;
    b.textContent = tx('updating');
    call('tavrixUpdate').then(function (why) {
      if (why) { updateFailed(b, why); return; }
      if (!bound('tavrixUpdateState')) return;
      var timer = setInterval(function () {
        call('tavrixUpdateState').then(function (s) {
          if (!s || s.state === 'failed') {
            clearInterval(timer);
            updateFailed(b, s ? s.why : '');
            return;
          }
          var text = s.resumes > 0 ? tx('update_resuming') : tx('updating');
          if (s.state === 'downloading' && s.total > 0) text += ' ' + Math.floor(s.done * 100 / s.total) + '%';
          else if (s.state === 'downloading' && s.done > 0) text += ' ' + (s.done / 1048576).toFixed(1) + ' MB';
          b.textContent = text;
        }).catch(function () {});
      }, 500);
    }).catch(function (e) { updateFailed(b, e && e.message); });
  }

  function wholeNumber(v) {
    var n = parseInt(String(v === undefined || v === null ? '' : v), 10);
    return isNaN(n) || n === 0 ? 100 : n;
  }

  function usedText(seconds) {
    seconds = Number(seconds) || 0;
    var time = seconds >= 3600 ? Math.floor(seconds / 3600) + ' ' + tx('unit_h') :
      Math.floor(seconds / 60) + ' ' + tx('unit_min');
    return fill(tx('win_used'), time);
  }

  function openPanel() {
    pickT();
    var version = bound('tavrixVersion') ? call('tavrixVersion') : Promise.resolve('');
    // A keyring that cannot be asked hides only the forget button, not the panel.
    var saved = call('tavrixHasPassword').catch(function () { return false; });
    Promise.all([call('tavrixDesktopSettings'), saved, version]).then(function (got) {
      buildPanel(got[0] || {}, got[1] === true, got[2] || '');
    }).catch(function () {});
  }

  function buildPanel(s, hasPassword, version) {
    pickT();
    var o = overlay('tvx-settings');
    var box = o.box;
    function gap() { box.appendChild(el('div', 'height:8px')); }
    function heading(text) { box.appendChild(el('div', SECOND, text)); }
    function choice(type, name, value, text, checked, css) {
      var label = el('label', 'display:block;margin:5px 0;cursor:pointer' + (css ? ';' + css : ''));
      var input = el('input');
      input.type = type;
      if (name) input.name = name;
      input.value = value;
      input.checked = !!checked;
      label.appendChild(input);
      label.appendChild(document.createTextNode(' ' + text));
      box.appendChild(label);
      return input;
    }
    box.appendChild(el('div', TITLE + ';margin-bottom:10px', tx('settings')));
    choice('radio', 'mode', 'window', tx('window'), !s.fullscreen);
    choice('radio', 'mode', 'full', tx('full'), !!s.fullscreen);
    gap();
    choice('radio', 'mon', 'one', tx('one_mon'), !s.all_monitors);
    choice('radio', 'mon', 'all', tx('all_mon'), !!s.all_monitors);
    gap();
    heading(tx('text_size'));
    var sizeRow = el('div');
    var size = el('input', FIELD + ';display:inline-block;width:90px');
    size.id = 'tvx-size';
    size.type = 'number';
    size.min = '50';
    size.max = '500';
    size.step = '5';
    size.value = String(wholeNumber(s.text_size));
    sizeRow.appendChild(size);
    sizeRow.appendChild(document.createTextNode(' % '));
    sizeRow.appendChild(el('span', SECOND + ';font-size:13px', tx('size_hint')));
    box.appendChild(sizeRow);
    var history = Array.isArray(s.size_history) ? s.size_history : [];
    var win = s.window && typeof s.window === 'object' ? s.window : null;
    var pick = null;
    if (history.length > 0) {
      gap();
      heading(tx('win_size'));
      pick = el('select', FIELD);
      pick.id = 'tvx-win';
      var now = el('option', '', fill(tx('win_now'), (win ? win.W : 0) + 'x' + (win ? win.H : 0)));
      now.value = '';
      pick.appendChild(now);
      history.forEach(function (h, i) {
        var opt = el('option', '', (h && h.w) + 'x' + (h && h.h) + ' \u00b7 ' + usedText(h && h.seconds));
        opt.value = String(i);
        pick.appendChild(opt);
      });
      box.appendChild(pick);
    }
    var sharp = null;
    if (Object.prototype.hasOwnProperty.call(s, 'sharp')) {
      sharp = choice('checkbox', '', 'sharp', tx('sharp'), s.sharp === true, 'margin-top:8px');
      sharp.id = 'tvx-sharp';
    }
    var slow = choice('checkbox', '', 'slow', tx('slow'), s.slow_line === true, 'margin-top:8px');
    slow.id = 'tvx-slow';
    gap();
    heading(tx('folders'));
    var folders = Array.isArray(s.folders) ? s.folders : [];
    [['Desktop', 'f_desktop'], ['Downloads', 'f_downloads'], ['Documents', 'f_documents']].forEach(function (f) {
      choice('checkbox', 'fold', f[0], tx(f[1]), folders.indexOf(f[0]) >= 0);
    });
    gap();
    heading(tx('language'));
    var language = typeof s.language === 'string' && s.language ? s.language : 'auto';
    choice('radio', 'lang', 'auto', tx('lang_auto'), language === 'auto');
    (Array.isArray(window.TVX_LANGS) ? window.TVX_LANGS : []).forEach(function (pair) {
      if (!Array.isArray(pair)) return;
      choice('radio', 'lang', String(pair[0]), String(pair[1]), String(pair[0]) === language);
    });
    if (hasPassword) {
      var forget = button('tvx-forget', 'border:1px solid #2A3F2D;border-radius:8px;padding:6px 12px;' +
        'background:transparent;color:#FF7A6B;margin-top:10px;cursor:pointer;font:inherit', tx('forget'));
      forget.addEventListener('click', function () {
        call('tavrixForgetPassword').then(function () {
          forget.textContent = tx('forgotten');
          forget.disabled = true;
        }).catch(function () {});
      });
      box.appendChild(forget);
    }
    var f = foot(box, 'display:flex;justify-content:space-between;align-items:center');
    var left = el('div', VERSION, 'TavrixLink ' + version);
    if (bound('tavrixContract')) {
      var contract = button('tvx-contract', 'border:0;background:transparent;color:#7FA67A;font:inherit;' +
        'font-size:12px;text-decoration:underline;margin-left:10px;padding:0;cursor:pointer', tx('contract'));
      contract.addEventListener('click', showContract);
      left.appendChild(contract);
    }
    var right = el('div');
    var back = button('tvx-cancel', TEXT_BUTTON, tx('back'));
    var ok = button('tvx-ok', MAIN, tx('save'));
    right.appendChild(back);
    right.appendChild(ok);
    f.appendChild(left);
    f.appendChild(right);
    if (bound('tavrixContract')) attachUpdate(left, 0);
    back.addEventListener('click', function () { remove(o.back); });

    function checked(name) {
      var c = box.querySelector('input[name="' + name + '"]:checked');
      return c ? c.value : '';
    }
    ok.addEventListener('click', function () {
      var n = wholeNumber(size.value);
      n = Math.min(500, Math.max(50, n));
      var chosenFolders = [];
      box.querySelectorAll('input[name="fold"]').forEach(function (c) { if (c.checked) chosenFolders.push(c.value); });
      var sendWindow = s.window;
      if (pick && pick.value !== '' && history[Number(pick.value)]) {
        var item = history[Number(pick.value)];
        sendWindow = Object.assign({}, win || {});
        sendWindow.W = item.w;
        sendWindow.H = item.h;
      }
      var lang = checked('lang');
      var saved = {
        fullscreen: checked('mode') === 'full',
        all_monitors: checked('mon') === 'all',
        text_size: String(n),
        sharp: sharp ? sharp.checked : false,
        slow_line: slow.checked,
        folders: chosenFolders,
        last_user: typeof s.last_user === 'string' ? s.last_user : '',
        window: sendWindow,
        language: lang
      };
      call('tavrixSaveDesktopSettings', saved).then(function () {
        remove(o.back);
        if (lang && lang !== language) {
          location.replace(location.pathname + (lang === 'auto' ? '' : '?lang=' + encodeURIComponent(lang)));
        }
      }).catch(function () {});
    });
  }

  function addSettingsButton() {
    var after = document.getElementById('parla') || document.getElementById('desktop');
    var gear = button('tvx-gear', 'border:0;background:transparent;color:#7FA67A;font-size:14px;padding:4px;' +
      'align-self:center;cursor:pointer', '\u2699  ' + tx('settings'));
    gear.addEventListener('click', openPanel);
    if (after.parentNode) after.parentNode.insertBefore(gear, after.nextSibling);
  }

  function addTopBar() {
    var bar = el('div', 'position:fixed;top:0;left:0;right:0;box-sizing:border-box;display:flex;align-items:center;' +
      'justify-content:space-between;gap:12px;padding:10px 16px;background:#0B0F0C;border-bottom:1px solid #2A3F2D;' +
      'z-index:20;min-height:52px');
    bar.id = 'tvx-bar';
    var pc = el('div', 'display:flex;align-items:center;gap:10px;color:#C8F0BE;font-weight:600;font-size:16px;' +
      'letter-spacing:.5px');
    pc.id = 'tvx-pc';
    bar.appendChild(pc);
    document.body.appendChild(bar);
    document.body.style.paddingTop = '52px';
    if (bound('tavrixCurrentPC')) {
      call('tavrixCurrentPC').then(function (name) {
        if (!name) return;
        pc.textContent = '';
        pc.appendChild(el('span', DOT));
        pc.appendChild(document.createTextNode(String(name)));
      }).catch(function () {});
    }
    if (bound('tavrixMachineCount')) {
      call('tavrixMachineCount').then(function (n) {
        if (!(n >= 2) || document.getElementById('tvx-other')) return;
        var other = button('tvx-other', 'border:1px solid #2A3F2D;border-radius:10px;background:transparent;' +
          'color:#D8F5D0;font-size:14px;padding:7px 14px;cursor:pointer', '\u21c4  ' + tx('other_pc'));
        other.addEventListener('click', function () { call('tavrixChoosePage').catch(function () {}); });
        bar.appendChild(other);
      }).catch(function () {});
    }
  }

  function addVersion() {
    if (!bound('tavrixVersion') || document.getElementById('tvx-ver')) return;
    call('tavrixVersion').then(function (v) {
      if (document.getElementById('tvx-ver')) return;
      var label = el('div', '', 'TavrixLink ' + v);
      label.id = 'tvx-ver';
      var piede = document.getElementById('piede');
      if (piede) {
        label.style.cssText = 'display:flex;align-items:center;justify-content:center;gap:10px;font-size:12px;' +
          'color:#4A5A4C;padding:4px;white-space:nowrap';
        if (bound('tavrixContract')) {
          var c = button('tvx-contract-home', 'display:inline;border:0;background:transparent;color:#7FA67A;' +
            'font-size:13px;padding:0;text-decoration:underline;cursor:pointer', tx('contract'));
          c.addEventListener('click', showContract);
          label.appendChild(c);
        }
        piede.appendChild(label);
      } else {
        label.style.cssText = 'position:fixed;bottom:10px;right:14px;font-size:12px;color:#4A5A4C;z-index:5';
        document.body.appendChild(label);
      }
      attachUpdate(label, 0);
    }).catch(function () {});
  }

  function pageAdditions() {
    pickT();
    var lang = pageLang();
    if (lang && bound('tavrixPageLang') && (!window.TVX_CHOSEN || window.TVX_CHOSEN === 'auto')) {
      call('tavrixPageLang', lang).catch(function () {});
    }
    if (!document.body) return;
    addVersion();
    if (!document.getElementById('desktop') || document.getElementById('tvx-gear')) return;
    addSettingsButton();
    addTopBar();
  }

  window.tvxDesktopClick = desktopClick;
  window.tvxDesktopNotice = desktopNotice;
  window.tvxDesktopRejected = function (user, why) { whenBody(function () { askLogin(user, why); }); };
  window.tvxDesktopFailed = function (why) { whenBody(function () { showFailed(why); }); };

  pickT();
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', pageAdditions);
  else pageAdditions();
})();
