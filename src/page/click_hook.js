// The PC page's desktop buttons belong to the app: their clicks never reach the page's own handlers.
(function () {
  'use strict';
  document.addEventListener('click', function (e) {
    var t = e.target;
    var b = t && typeof t.closest === 'function' ? t.closest('#desktop, #soloapp') : null;
    if (!b) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    if (typeof window.tvxDesktopClick === 'function') window.tvxDesktopClick();
  }, true);
  document.addEventListener('DOMContentLoaded', function () {
    var s = document.getElementById('soloapp');
    if (s) s.style.display = 'none';
  });
})();
