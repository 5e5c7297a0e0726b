// The alert tone: 880 Hz for 0.5 s, its gain falling from 0.25 to 0.001.
let ctx: AudioContext | null = null;

export function playAlertSound(): void {
  try {
    const AC = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
    if (!AC) return;
    ctx ??= new AC();
    const now = ctx.currentTime;
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = 'sine';
    osc.frequency.value = 880;
    gain.gain.setValueAtTime(0.25, now);
    gain.gain.exponentialRampToValueAtTime(0.001, now + 0.5);
    osc.connect(gain).connect(ctx.destination);
    osc.start(now);
    osc.stop(now + 0.5);
    soundsPlayed += 1;
  } catch {
    // No sound device: nothing happens.
  }
}

/** How many tones were started (read by the browser tests). */
export let soundsPlayed = 0;
declare global {
  interface Window {
    __velmoraSounds?: () => number;
  }
}
if (typeof window !== 'undefined') window.__velmoraSounds = () => soundsPlayed;
