import UwpBridge from "./UwpBridge";
import initBrowserAgent from "../initBrowserAgent";
import FocusManager from "../optional/FocusManager";
import insertDefaultBackground from "../optional/insertDefaultBackground";
import KeyboardInputManager from "../optional/KeyboardInputManager";
import PointerInputManager from "../optional/PointerInputManager";
import ScrollManager from "../optional/ScrollManager";
import SelectElementManager from "../optional/SelectElementManager";
import UrlAndTitleChangeManager from "../optional/UrlAndTitleChangeManager";
import UwpPointAdjuster from "./UwpPointAdjuster";
import type { BrowserAgentOptions } from "../BrowserAgent";

// The start call. The plug-in passes its settings; the iframe injection passes nothing.
window.__initTavlin = function (options?: BrowserAgentOptions): void {
  const browserAgentOptions: BrowserAgentOptions = options || {};
  const pointAdjuster = new UwpPointAdjuster(browserAgentOptions.expectedDevicePixelRatio);
  const bridge = new UwpBridge(window);
  // Created before the agent, so they start even in a window that has an agent already.
  const optionalComponents = {
    focusManager: new FocusManager(),
    insertDefaultBackground: insertDefaultBackground,
    keyboardInputManager: new KeyboardInputManager({ enableTextInputEvents: true }),
    pointerInputManager: new PointerInputManager({ pointAdjuster: pointAdjuster }),
    scrollManager: new ScrollManager(),
    selectElementManager: new SelectElementManager(),
    urlAndTitleChangeManager: new UrlAndTitleChangeManager(bridge),
  };
  initBrowserAgent(bridge, { browserAgentOptions: browserAgentOptions, optionalComponents: optionalComponents });
};
