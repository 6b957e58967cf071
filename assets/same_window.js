// The shell has exactly one window. Requests for a new one (window.open, links with
// target="_blank") become navigations of this window, which the navigation policy then
// judges like any other. Runs at document start in the top-level document only.
(function () {
  'use strict';

  function navigate(href) {
    if (typeof href === 'string' && href !== '') {
      window.location.assign(href);
    }
  }

  window.open = function (url) {
    navigate(url);
    return null;
  };

  document.addEventListener('click', function (event) {
    const target = event.target;
    if (!(target instanceof Element)) {
      return;
    }
    const link = target.closest('a[target="_blank"]');
    if (link && link.href) {
      event.preventDefault();
      navigate(link.href);
    }
  }, true);
})();
