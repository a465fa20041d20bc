export interface BackgroundCheckResult {
  backgroundIsSet: boolean;
  details?: string;
}

function checkElement(element: Element, win: Window): BackgroundCheckResult | null {
  const style = win.getComputedStyle(element);
  let propertyName: "backgroundImage" | "background" | "backgroundColor";
  if (style.backgroundImage !== "none") {
    propertyName = "backgroundImage";
  } else if (style.background && style.background.indexOf("rgba(0, 0, 0, 0) none") !== 0) {
    propertyName = "background";
  } else if (style.backgroundColor && style.backgroundColor.indexOf("rgba(0, 0, 0, 0)") !== 0 && style.backgroundColor !== "transparent") {
    propertyName = "backgroundColor";
  } else {
    return null;
  }
  const quote = '"';
  return {
    backgroundIsSet: true,
    details: "The page's <" + element.tagName.toLowerCase() + "> element " + propertyName +
      " is set to " + quote + style[propertyName] + quote + ".",
  };
}

// Whether the body or the root element paints a background of its own.
export default function checkIfPageBackgroundIsSet(win: Window): BackgroundCheckResult {
  const pageWindow = win || window;
  const document = pageWindow.document;
  const elements = [document.body, document.documentElement];
  for (const element of elements) {
    if (!element) {
      continue;
    }
    const result = checkElement(element, pageWindow);
    if (result) {
      return result;
    }
  }
  return { backgroundIsSet: false };
}
