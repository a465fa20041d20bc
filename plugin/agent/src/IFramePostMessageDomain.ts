// Frame messages travel downstream, from a window into one of its iframes, or upstream, back to the parent.
const IFramePostMessageDomain = {
  IFrameBridgeDownstream: "tavlin.iframeBridgeDownstream",
  IFrameBridgeUpstream: "tavlin.iframeBridgeUpstream",
};

export default IFramePostMessageDomain;
