// Runs the link-interception page script against a small stand-in for the DOM and reports what
// a click did, once per case, each on a fresh page.
// Usage: node link_interception_harness.js <script file> <JSON array of cases>
// A case: { path: [{tag, attrs}...] (the click's composed path, innermost first),
//   bases: [{attrs}...] (the document's base elements, in order), baseURI, event: {button,
//   ctrlKey, shiftKey, metaKey, altKey, defaultPrevented}, bridge: true|false, frame: bool }
// Prints, as a JSON array, one { prevented, calls: [[command, args]...] } per case.
'use strict';
const fs = require('fs');
const vm = require('vm');

const source = fs.readFileSync(process.argv[2], 'utf8');
const cases = JSON.parse(process.argv[3]);

function element(shape) {
  const attrs = shape.attrs || {};
  return {
    nodeType: 1,
    localName: shape.tag,
    hasAttribute: (name) => Object.prototype.hasOwnProperty.call(attrs, name),
    getAttribute: (name) => (Object.prototype.hasOwnProperty.call(attrs, name) ? attrs[name] : null),
  };
}

function run(c) {
  const listeners = [];
  const calls = [];
  const bases = (c.bases || []).map((b) => element({ tag: 'base', attrs: b }));
  const document = {
    baseURI: c.baseURI || 'https://quorvane.com/dashboard',
    querySelector(selector) {
      if (selector !== 'base[target]') throw new Error('unexpected selector ' + selector);
      return bases.find((b) => b.hasAttribute('target')) || null;
    },
  };
  const window = {
    URL,
    addEventListener(type, fn, options) {
      const capture = options === true || (options && options.capture === true);
      listeners.push({ type, fn, capture });
    },
  };
  window.top = c.frame ? {} : window;
  if (c.bridge) {
    window.__QUORVANE_BRIDGE__ = Object.freeze({
      invoke(command, args) {
        calls.push([command, args]);
        return Promise.reject('Command ' + command + ' not allowed by ACL');
      },
    });
  }

  vm.runInNewContext(source, { window, document, URL, Promise, String, Object });

  const path = (c.path || []).map(element).concat([document, window]);
  const e = Object.assign(
    { button: 0, ctrlKey: false, shiftKey: false, metaKey: false, altKey: false },
    c.event || {});
  let prevented = !!e.defaultPrevented;
  const event = {
    type: 'click',
    button: e.button, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, metaKey: e.metaKey, altKey: e.altKey,
    get defaultPrevented() { return prevented; },
    preventDefault() { prevented = true; },
    composedPath: () => path,
  };
  for (const l of listeners) {
    // The page's own handlers ran before, in the target and bubble phases; a capture-phase
    // listener on window would run before them and could not see their decision.
    if (l.type === 'click' && !l.capture) l.fn.call(window, event);
    if (l.type === 'click' && l.capture) calls.push(['<capture listener>', {}]);
  }
  return { prevented, calls };
}

const results = cases.map(run);
// An unhandled rejection would end node with a failure after this line.
setTimeout(() => process.stdout.write(JSON.stringify(results)), 0);
