webkit.messageHandlers.vesmiro.postMessage('geladen');
