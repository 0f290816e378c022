const BAR_HEIGHTS = [7, 13, 21, 15, 9, 17, 8];

/** The product's mark: seven rounded bars over a 30 by 24 box; live bars swing like a voice. */
export function Wavemark({ size = 22, live = false }: { size?: number; live?: boolean }) {
  return (
    <svg
      className={live ? 'wavemark wavemark--live' : 'wavemark'}
      role="img"
      aria-label="Quillomat"
      width={size}
      height={size}
      viewBox="0 0 30 24"
    >
      {BAR_HEIGHTS.map((h, i) => (
        <rect
          key={i}
          x={2 + 4 * i}
          y={(24 - h) / 2}
          width={2.4}
          height={h}
          rx={1.2}
          style={live ? { animationDelay: `${(0.09 * i).toFixed(2)}s` } : undefined}
        />
      ))}
    </svg>
  );
}
