export type Listener = (...args: any[]) => void;

export default class EventEmitter {
  private _listeners: { [event: string]: Listener[] };

  constructor() {
    this._listeners = {};
  }

  addListener(event: string, listener: Listener): void {
    const listeners = this._listeners[event] || (this._listeners[event] = []);
    if (listeners.indexOf(listener) === -1) {
      listeners.push(listener);
    }
  }

  emit(event: string, ...args: any[]): void {
    const listeners = this._listeners[event];
    if (!listeners) {
      return;
    }
    // A listener that removes itself must not make the next one skipped.
    for (const listener of listeners.slice()) {
      try {
        listener(...args);
      } catch (error) {
        console.error("An error occurred while invoking the '" + event + "' event handler.", error);
      }
    }
  }

  removeListener(event: string, listener: Listener): void {
    const listeners = this._listeners[event];
    if (!listeners) {
      return;
    }
    const index = listeners.indexOf(listener);
    if (index !== -1) {
      listeners.splice(index, 1);
    }
  }
}
