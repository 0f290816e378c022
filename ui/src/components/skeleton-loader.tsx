/** The placeholder shown while a view's first data loads. */
export function SkeletonLoader() {
  return (
    <div className="skel-stack" aria-busy="true" aria-label="Loading">
      <div className="skel" style={{ height: 32, width: '38%' }} />
      <div className="skel" style={{ height: 96 }} />
      <div className="skel" style={{ height: 96 }} />
      <div className="skel" style={{ height: 96 }} />
    </div>
  );
}
