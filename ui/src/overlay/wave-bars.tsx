// Each bar starts its swing at its own offset so the wave never moves in lockstep.
export const WAVE_DELAYS_S = [0, 0.34, 0.12, 0.5, 0.22, 0.44, 0.06, 0.38, 0.16, 0.48, 0.28, 0.1, 0.42, 0.2] as const;

export function WaveBars() {
  return (
    <span className="wave" aria-hidden="true">
      {WAVE_DELAYS_S.map((delay, i) => (
        <i key={i} style={{ animationDelay: `${delay}s` }} />
      ))}
    </span>
  );
}
