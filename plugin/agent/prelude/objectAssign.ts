// Older page engines lack Object.assign; the agent copies its components with it.
if (typeof (Object as any).assign !== "function") {
  Object.defineProperty(Object, "assign", {
    value: function assign(target: any): any {
      if (target === null || target === undefined) {
        throw new TypeError("Cannot convert undefined or null to object");
      }
      var to = Object(target);
      for (var index = 1; index < arguments.length; index++) {
        var source = arguments[index];
        if (source === null || source === undefined) {
          continue;
        }
        for (var key in source) {
          if (Object.prototype.hasOwnProperty.call(source, key)) {
            to[key] = source[key];
          }
        }
      }
      return to;
    },
    writable: true,
    configurable: true,
  });
}
