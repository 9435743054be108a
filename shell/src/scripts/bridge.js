// Command bridge of the desktop shell, injected into the top frame before the page's scripts.
(function () {
  'use strict';
  if (window.__QUORVEL_BRIDGE__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.quorvel;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var channels = new Map();
  var nextChannelId = 1;

  function errorText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function invoke(cmd, args, options) {
    var body;
    try {
      body = JSON.stringify({
        cmd: String(cmd),
        args: args === undefined || args === null ? {} : args,
        headers: options && options.headers ? options.headers : undefined,
      });
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    return post(body).then(
      function (reply) {
        var answer = JSON.parse(reply);
        if (answer.ok) return answer.result;
        throw answer.error;
      },
      function (error) {
        throw errorText(error);
      },
    );
  }

  // Payloads reach `onMessage` in index order; early arrivals wait for the missing ones.
  function createChannel(onMessage) {
    var id = nextChannelId++;
    channels.set(id, { next: 0, pending: new Map(), onMessage: onMessage });
    return id;
  }

  function deliverChannel(id, text) {
    var state = channels.get(id);
    if (!state) return;
    var envelope = JSON.parse(text);
    if (typeof envelope.index !== 'number' || envelope.index < state.next) return;
    state.pending.set(envelope.index, envelope);
    while (state.pending.has(state.next)) {
      var current = state.pending.get(state.next);
      state.pending.delete(state.next);
      state.next += 1;
      if (current.end) {
        channels.delete(id);
        return;
      }
      try {
        state.onMessage(current.message);
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, '__QUORVEL_BRIDGE__', {
    value: Object.freeze({
      invoke: invoke,
      createChannel: createChannel,
      deliverChannel: deliverChannel,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
  Object.defineProperty(window, '__QUORVEL_DESKTOP__', {
    value: true,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
