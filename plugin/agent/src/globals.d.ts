// Page globals that the agent reads or defines.

interface ObjectConstructor {
  // Present in every engine the agent runs in: the bundle defines it where it is missing.
  assign(target: object, ...sources: any[]): any;
}

interface TavlinPageBridge {
  postMessage(message: string): void;
}

interface Window {
  _tavlinBridge?: TavlinPageBridge;
  __initTavlin?: (options?: any) => void;
  tavlin?: any;
  _tavlinInternal?: any;
}
