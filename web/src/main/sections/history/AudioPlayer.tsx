// The player of one History entry's recording. The length is read when the
// player first comes into view, the address fetched on the first press of
// play; the page's coordinator keeps one recording playing.
import { useEffect, useRef, useState } from "react";
import { PauseIcon, PlayIcon } from "../../shell/icons";
import { filledShare, formatTime, playbackCoordinator } from "./playback";

export function AudioPlayer({
  loadUrl,
  loadDuration,
}: {
  loadUrl: () => Promise<string | null>;
  loadDuration?: () => Promise<number | null>;
}) {
  const root = useRef<HTMLDivElement>(null);
  const audio = useRef<HTMLAudioElement>(null);
  const [url, setUrl] = useState<string | null>(null);
  const [fetching, setFetching] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [duration, setDuration] = useState(0);
  const dragging = useRef(false);
  const alive = useRef(true);
  const self = useRef({ pause: () => audio.current?.pause() });

  useEffect(() => {
    alive.current = true;
    const me = self.current;
    return () => {
      alive.current = false;
      playbackCoordinator.release(me);
    };
  }, []);
  // Only players that are seen ask for their recording's length, so a long
  // History reads a few headers at a time. The media element's own length,
  // once it has one, wins.
  useEffect(() => {
    const element = root.current;
    if (!loadDuration || !element) return;
    let gone = false;
    const learn = () =>
      void loadDuration().then((seconds) => {
        if (!gone && seconds !== null && !(audio.current && audio.current.readyState > 0)) setDuration(seconds);
      });
    if (typeof IntersectionObserver === "undefined") {
      learn();
      return () => {
        gone = true;
      };
    }
    const watcher = new IntersectionObserver((entries) => {
      if (!entries.some((e) => e.isIntersecting)) return;
      watcher.disconnect();
      learn();
    });
    watcher.observe(element);
    return () => {
      gone = true;
      watcher.disconnect();
    };
  }, [loadDuration]);
  // A blob: address holds the whole recording until it is revoked.
  useEffect(() => {
    if (url === null || !url.startsWith("blob:")) return;
    return () => URL.revokeObjectURL(url);
  }, [url]);

  // Follows the position while playing and not dragging.
  useEffect(() => {
    if (!playing) return;
    let frame = 0;
    const tick = () => {
      if (!dragging.current && audio.current) setPosition(audio.current.currentTime);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [playing]);

  const start = (element: HTMLAudioElement, failure: string) => {
    element.play()?.catch?.((e: unknown) => console.error(failure, e));
  };

  const toggle = async () => {
    const element = audio.current;
    if (!element) return;
    if (url === null) {
      setFetching(true);
      const loaded = await loadUrl();
      setFetching(false);
      if (loaded === null) return;
      if (!alive.current) {
        if (loaded.startsWith("blob:")) URL.revokeObjectURL(loaded);
        return;
      }
      setUrl(loaded);
      element.src = loaded;
      start(element, "Auto-play failed:");
      return;
    }
    if (element.paused) start(element, "Playback failed:");
    else element.pause();
  };

  const seek = (to: number) => {
    if (audio.current) audio.current.currentTime = to;
  };
  const endDrag = () => {
    if (!dragging.current) return;
    dragging.current = false;
    seek(position);
  };
  useEffect(() => {
    const up = () => endDrag();
    window.addEventListener("mouseup", up);
    window.addEventListener("touchend", up);
    return () => {
      window.removeEventListener("mouseup", up);
      window.removeEventListener("touchend", up);
    };
  });

  const filled = filledShare(position, duration);
  return (
    <div ref={root} className="flex items-center gap-2 w-full text-xs" data-player="">
      <audio
        ref={audio}
        preload="metadata"
        onLoadedMetadata={(e) => {
          setDuration(e.currentTarget.duration);
          setPosition(0);
        }}
        onPlay={() => {
          playbackCoordinator.claim(self.current);
          setPlaying(true);
        }}
        onPause={() => {
          playbackCoordinator.release(self.current);
          setPlaying(false);
        }}
        onEnded={() => {
          setPosition(duration);
          setPlaying(false);
          playbackCoordinator.release(self.current);
        }}
      />
      <button
        type="button"
        aria-label={playing ? "Pause" : "Play"}
        disabled={fetching}
        className="shrink-0 p-1 rounded-full hover:bg-wash disabled:opacity-50"
        onClick={() => void toggle()}
      >
        {playing ? <PauseIcon size={14} /> : <PlayIcon size={14} />}
      </button>
      <span className="tabular-nums">{formatTime(position)}</span>
      <input
        type="range"
        aria-label="Playback position"
        min={0}
        max={Number.isFinite(duration) ? duration : 0}
        step={0.01}
        value={position}
        className="flex-1 accent-background-ui"
        style={{ backgroundSize: filled + "% 100%" }}
        onMouseDown={() => (dragging.current = true)}
        onTouchStart={() => (dragging.current = true)}
        onChange={(e) => {
          const to = Number(e.currentTarget.value);
          setPosition(to);
          if (!dragging.current) seek(to);
        }}
      />
      <span className="tabular-nums">{formatTime(duration)}</span>
    </div>
  );
}
