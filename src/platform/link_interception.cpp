/*
 * Builds the JavaScript that catches clicks meant to open a link in a new window and turns them
 * into a bridge command. The listener sits on the window in the bubbling phase, so handlers on the
 * link and its ancestors run first and can cancel the click before it is looked at.
 */
#include "platform/link_interception.hpp"

namespace quorvane::platform {

// The href is resolved against the document's base before the protocol test, so a relative link is
// judged by the protocol it inherits. The bridge is looked up at each click, after preventDefault:
// without a bridge an accepted click still opens nothing.
std::string link_interception_script() {
    // Captured at document start, before page scripts can replace them.
    return R"js((function () {
  'use strict';
  if (window.top !== window) return;
  var URLCtor = window.URL;
  var protocols = ['http:', 'https:', 'mailto:', 'tel:'];
  var command = 'plugin:opener|open_url';

  function nearestLink(event) {
    var path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && node.nodeType === 1 && String(node.localName).toLowerCase() === 'a') return node;
    }
    return null;
  }

  function targetOf(link) {
    if (link.hasAttribute('target')) return link.getAttribute('target');
    var base = document.querySelector('base[target]');
    return base ? base.getAttribute('target') : null;
  }

  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var link = nearestLink(event);
    if (!link || !link.hasAttribute('href')) return;
    if (!(targetOf(link) === '_blank' || event.ctrlKey || event.shiftKey)) return;
    var href;
    try {
      href = new URLCtor(link.getAttribute('href'), document.baseURI).href;
    } catch (e) {
      return;
    }
    if (protocols.indexOf(new URLCtor(href).protocol) < 0) return;
    event.preventDefault();
    var bridge = window.__QUORVANE_BRIDGE__;
    if (!bridge || typeof bridge.invoke !== 'function') return;
    try {
      var answer = bridge.invoke(command, { url: href });
      if (answer && typeof answer.then === 'function') answer.then(undefined, function () {});
    } catch (e) {
      // The command is refused; nothing opens.
    }
  }, false);
})();
)js";
}

}  // namespace quorvane::platform
