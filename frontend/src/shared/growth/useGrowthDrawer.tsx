// A page's growth drawer and the function that opens it for a video. The
// drawer's code (with the chart library) is fetched on the first opening,
// so no page's first load carries it.
import { Suspense, lazy, useCallback, useState, type ReactNode } from 'react';

const GrowthDrawer = lazy(() => import('./GrowthDrawer'));

export function useGrowthDrawer(): [open: (videoId: number) => void, drawer: ReactNode] {
  const [videoId, setVideoId] = useState<number | null>(null);
  // Stays mounted after the first opening so that closing can animate.
  const [used, setUsed] = useState(false);
  const open = useCallback((id: number) => {
    setUsed(true);
    setVideoId(id);
  }, []);
  const drawer = used ? (
    <Suspense fallback={null}>
      <GrowthDrawer videoId={videoId} onClose={() => setVideoId(null)} />
    </Suspense>
  ) : null;
  return [open, drawer];
}
