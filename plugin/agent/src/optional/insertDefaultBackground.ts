import checkIfPageBackgroundIsSet from "../checkIfPageBackgroundIsSet";

// Gives a page that paints no background of its own a white one behind everything.
export default function insertDefaultBackground(win?: Window): void {
  const pageWindow = win || window;
  if (checkIfPageBackgroundIsSet(pageWindow).backgroundIsSet) {
    return;
  }
  const document = pageWindow.document;
  const background = document.createElement("tavlin-page-background");
  const style = background.style;
  style.position = "fixed";
  style.top = "0";
  style.right = "0";
  style.bottom = "0";
  style.left = "0";
  style.backgroundColor = "white";
  style.zIndex = "-2147483647";
  if (document.body) {
    document.body.appendChild(background);
  }
}
