// Live frames from their arrival to the canvas. A frame is decoded away from
// the page's thread and acknowledged when its decode starts: the PC then
// makes and sends the next frame while this one decodes. A frame that arrives
// meanwhile waits for that decode, its acknowledgement with it, so the page
// holds at most two frames and a slow phone gets fewer frames, never a queue.
// Decoded frames are drawn at the next animation frame, in order: most are
// parts of the picture, drawn over the frames before them.
//
//   decode(live)        -> Promise of a drawable (an ImageBitmap), or null
//   acknowledge(frame)  tells the PC that frame `frame` was taken
//   draw(bitmap, live)  puts it on the canvas (only while `wanted()`)
//   discard(bitmap)     frees it once drawn, or when it is not drawn
//   lost()              a frame was not drawn: the picture misses its part
//   nextFrame(callback) the next animation frame
export function createLiveDecoder({ decode, acknowledge, draw, discard, lost, nextFrame, wanted = () => true }) {
  let decoding = false;
  let waiting = null; // a frame that arrived during another's decode
  let decoded = []; // { bitmap, live }: decoded, not drawn yet, oldest first
  let drawPlanned = false;

  function drawDecoded() {
    drawPlanned = false;
    const ready = decoded;
    decoded = [];
    for (const { bitmap, live } of ready) {
      if (wanted()) draw(bitmap, live);
      discard(bitmap);
    }
  }

  async function run(live) {
    decoding = true;
    acknowledge(live.frame);
    let bitmap = null;
    try {
      bitmap = await decode(live);
    } catch {
      // dealt with below
    }
    decoding = false;
    if (bitmap) {
      decoded.push({ bitmap, live });
      if (!drawPlanned) {
        drawPlanned = true;
        nextFrame(drawDecoded);
      }
    } else {
      lost();
    }
    const next = waiting;
    waiting = null;
    if (next) run(next);
  }

  return {
    // A frame from the PC.
    take(live) {
      if (!decoding) {
        run(live);
        return;
      }
      // The PC sends no more until the waiting frame is acknowledged; one that
      // did anyway replaces it, and the one replaced is acknowledged at once.
      if (waiting) {
        acknowledge(waiting.frame);
        lost();
      }
      waiting = live;
    },
    // A new connection: a frame still waiting belongs to the old one.
    reset() {
      waiting = null;
    },
  };
}
