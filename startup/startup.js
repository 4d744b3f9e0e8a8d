'use strict';

// The built-in startup page: probe the service for readiness, then replace this page with the
// dashboard; when the service cannot be reached, show a message and a retry button in the user's
// language. The shell defines window.__QUORVANE_STARTUP__ before this script runs.
(() => {
  const { dashboard, catalog, minimumAndroidWebView } = window.__QUORVANE_STARTUP__;

  // The first browser language whose primary subtag the catalog holds, else the default locale.
  const chooseLocale = () => {
    const languages = navigator.languages ?? [navigator.language];
    for (const language of languages) {
      if (typeof language !== 'string') continue;
      const code = language.toLowerCase().split('-', 1)[0];
      if (Object.hasOwn(catalog.messages, code)) return code;
    }
    return catalog.defaultLocale;
  };

  const main = document.querySelector('main');
  const status = document.querySelector('h1');
  const retry = document.querySelector('button');

  const locale = chooseLocale();
  const messages = catalog.messages[locale];
  document.documentElement.setAttribute('lang', locale);
  status.textContent = messages.unavailable;
  retry.textContent = messages.retry;

  let checking = false;

  // However the failed state was reached (a failed probe, or the shell opening this page in that
  // state), the page probes again by itself a minute later, as well as on retry and "online".
  // The shell's own faster retries after a failed dashboard load replace this page before then.
  const retryEvery = 60000;
  let retryTimer = null;

  // The failed state: the message and an enabled retry button.
  const showUnavailable = () => {
    status.hidden = false;
    retry.hidden = false;
    retry.disabled = false;
    main.setAttribute('aria-busy', 'false');
    checking = false;
    clearTimeout(retryTimer);
    retryTimer = setTimeout(() => void openDashboard(), retryEvery);
  };

  const chrome = /\bChrome\/(\d+)/.exec(navigator.userAgent);
  const chromeVersion = chrome === null ? null : Number(chrome[1]);
  const mayOpen =
    minimumAndroidWebView === 0 || (chromeVersion !== null && chromeVersion >= minimumAndroidWebView);

  const openDashboard = async () => {
    if (checking || !mayOpen) return;
    checking = true;
    clearTimeout(retryTimer);
    retry.disabled = true;
    main.setAttribute('aria-busy', 'true');

    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), 8000);
    try {
      const response = await fetch(new URL('/api/health/ready', dashboard), {
        method: 'HEAD',
        credentials: 'omit',
        mode: 'cors',
        redirect: 'error',
        cache: 'no-store',
        referrerPolicy: 'no-referrer',
        signal: controller.signal,
      });
      if (response.status < 200 || response.status > 299) {
        throw new Error('Quorvane is unavailable');
      }
      // Replacing keeps the startup page out of the history: going back does not return here.
      location.replace(dashboard);
    } catch {
      showUnavailable();
    } finally {
      clearTimeout(timer);
    }
  };

  retry.addEventListener('click', () => void openDashboard());
  window.addEventListener('online', () => void openDashboard());

  // The shell opens this page as "#unavailable" when the dashboard could not be shown after all
  // (it failed to load, or the web view's process kept ending): the failed state at once, and
  // the next probe comes from the retry button, the "online" event, the shell or the timer.
  const unavailable = () => location.hash === '#unavailable';
  window.addEventListener('hashchange', () => {
    if (mayOpen && unavailable()) showUnavailable();
  });

  if (mayOpen && unavailable()) {
    showUnavailable();
  } else if (mayOpen) {
    void openDashboard();
  } else {
    status.hidden = false;
    main.setAttribute('aria-busy', 'false');
  }
})();
