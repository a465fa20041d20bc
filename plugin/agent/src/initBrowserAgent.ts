import BrowserAgent from "./BrowserAgent";
import type { BrowserAgentOptions } from "./BrowserAgent";
import type IBridge from "./IBridge";

export interface InitBrowserAgentArguments {
  browserAgentOptions: BrowserAgentOptions;
  optionalComponents: { [name: string]: unknown };
}

export default function initBrowserAgent(bridge: IBridge, args: InitBrowserAgentArguments): void {
  const browserAgentOptions = args.browserAgentOptions;
  const pageWindow = (browserAgentOptions.window || window) as any;
  if (pageWindow.tavlin && pageWindow._tavlinInternal) {
    return;
  }
  pageWindow.tavlin = bridge;
  pageWindow._tavlinInternal = { browserAgent: new BrowserAgent(bridge, browserAgentOptions) };
  Object.assign(pageWindow._tavlinInternal, args.optionalComponents);
  pageWindow.dispatchEvent(new pageWindow.Event("tavlinready"));
}
