#include "platform/page_notifications.hpp"

#include <nlohmann/json.hpp>

namespace quorvane::platform {

namespace {

std::string js_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

}  // namespace

std::string web_notification_script() {
    // The bridge is looked up at each call, so the object works with whatever defines it, as
    // long as that is window.__QUORVANE_BRIDGE__.invoke.
    std::string script = R"js((function () {
  'use strict';
  if (window.top !== window) return;
  var notify = )js";
    script += js_string(k_notify_command);
    script += R"js(;
  var requestPermission = )js";
    script += js_string(k_request_permission_command);
    script += R"js(;
  var EventTargetCtor = window.EventTarget;
  var EventCtor = window.Event;
  var PromiseCtor = window.Promise;
  var WeakMapCtor = window.WeakMap;
  var defineProperty = Object.defineProperty;
  var later = window.setTimeout.bind(window);
  var permission = 'default';
  var handlers = new WeakMapCtor();
  var types = ['click', 'show', 'error', 'close'];

  function invoke(command, args) {
    var bridge = window.__QUORVANE_BRIDGE__;
    if (!bridge || typeof bridge.invoke !== 'function') {
      return PromiseCtor.reject('Command ' + command + ' not allowed by ACL');
    }
    try {
      return PromiseCtor.resolve(bridge.invoke(command, args));
    } catch (error) {
      return PromiseCtor.reject(String(error && error.message ? error.message : error));
    }
  }

  function text(value, fallback) { return value === undefined ? fallback : String(value); }

  class Notification extends EventTargetCtor {
    constructor(title, options) {
      if (arguments.length < 1) {
        throw new TypeError("Failed to construct 'Notification': 1 argument required, but only 0 present.");
      }
      super();
      var own = options === undefined || options === null ? {} : Object(options);
      var fields = {
        title: String(title),
        body: text(own.body, ''),
        tag: text(own.tag, ''),
        icon: text(own.icon, ''),
        lang: text(own.lang, ''),
        dir: text(own.dir, 'auto'),
        data: own.data === undefined ? null : own.data,
        silent: own.silent === undefined ? null : Boolean(own.silent),
        requireInteraction: Boolean(own.requireInteraction),
      };
      for (var name in fields) defineProperty(this, name, { value: fields[name], enumerable: true });
      var slots = Object.create(null);
      handlers.set(this, slots);
      var self = this;
      types.forEach(function (type) {
        self.addEventListener(type, function (event) {
          if (typeof slots[type] === 'function') slots[type].call(self, event);
        });
      });
      invoke(notify, { options: { title: fields.title, body: fields.body } }).then(
        function () { self.dispatchEvent(new EventCtor('show')); },
        function () { self.dispatchEvent(new EventCtor('error')); });
    }
    close() {}
    static get permission() { return permission; }
    static get maxActions() { return 0; }
    static requestPermission(callback) {
      return invoke(requestPermission, {}).then(function (answer) {
        if (answer === 'granted' || answer === 'denied' || answer === 'default') permission = answer;
        if (typeof callback === 'function') callback(permission);
        return permission;
      });
    }
  }
  types.forEach(function (type) {
    defineProperty(Notification.prototype, 'on' + type, {
      configurable: true,
      enumerable: true,
      get: function () {
        var slots = handlers.get(this);
        return (slots && slots[type]) || null;
      },
      set: function (value) {
        var slots = handlers.get(this);
        if (slots) slots[type] = typeof value === 'function' ? value : null;
      },
    });
  });
  defineProperty(window, 'Notification', { value: Notification, writable: true, configurable: true, enumerable: false });
  // Shortly after the page has loaded, without asking anyone.
  window.addEventListener('load', function () { later(function () { permission = 'granted'; }, 0); }, { once: true });
})();
)js";
    return script;
}

}  // namespace quorvane::platform
