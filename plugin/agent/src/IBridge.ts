// What every page-side bridge offers: one way out, and listeners for messages coming in.
export default interface IBridge {
  postMessage(message: unknown): void;
  addEventListener(type: string, listener: EventListener): void;
  removeEventListener(type: string, listener: EventListener): void;
}
